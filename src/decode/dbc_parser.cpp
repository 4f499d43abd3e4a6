// The DBC reader: a small tokenizer and a recursive-descent parser with one function per
// statement. Statements may come in any order; references between them (VAL_ and SG_MUL_VAL_ name
// signals of messages that may come later) are collected and resolved once the whole file is read.
//
// Real files are written and edited by many tools, and one odd statement must not cost the whole
// file: a statement that cannot be read is skipped up to the next statement keyword that starts a
// line, with a warning that names the file, line and column of the token that did not fit, says
// what was expected and what was skipped. Only a file in which nothing is a message while
// something could not be read (a binary file given as a database) is refused.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "csv/cells.h"
#include "decode/dbc.h"
#include "decode/decimal.h"
#include "decode/text_encoding.h"
#include "decode/unique_names.h"

namespace tavrel {

namespace {

constexpr std::string_view INDEPENDENT_SIGNALS_MESSAGE = "VECTOR__INDEPENDENT_SIG_MSG";
constexpr std::uint32_t EXTENDED_FLAG = 0x8000'0000u;
/// The payload bits a frame record carries: longer signals never have a value.
constexpr std::uint16_t MAX_VALUE_BITS = 64;

/// Every statement keyword of the DBC format, also those that only appear in the NS_ list. A
/// statement that is skipped ends at its ';' or, when that is missing, before the next of these
/// words that starts a line.
constexpr std::string_view KEYWORDS[] = {
    "VERSION",
    "NS_",
    "NS_DESC_",
    "BS_",
    "BU_",
    "VAL_TABLE_",
    "BO_",
    "SG_",
    "BO_TX_BU_",
    "EV_",
    "ENVVAR_DATA_",
    "SGTYPE_",
    "SGTYPE_VAL_",
    "CM_",
    "BA_DEF_",
    "BA_DEF_REL_",
    "BA_DEF_DEF_",
    "BA_DEF_DEF_REL_",
    "BA_",
    "BA_REL_",
    "VAL_",
    "SIG_VALTYPE_",
    "SG_MUL_VAL_",
    "SIG_GROUP_",
    "CAT_DEF_",
    "CAT_",
    "FILTER",
    "EV_DATA_",
    "BA_DEF_SGTYPE_",
    "BA_SGTYPE_",
    "SIG_TYPE_REF_",
    "SIGTYPE_VALTYPE_",
    "BU_SG_REL_",
    "BU_EV_REL_",
    "BU_BO_REL_",
};

bool is_keyword(std::string_view word) {
  return std::find(std::begin(KEYWORDS), std::end(KEYWORDS), word) != std::end(KEYWORDS);
}

/// Words shaped like statement keywords (upper case, digits, '_'): statements of this form that the
/// reader does not know are skipped; any other word at the start of a statement is an error.
bool looks_like_keyword(std::string_view word) {
  if (word.empty() || word[0] < 'A' || word[0] > 'Z') return false;
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

/// Names are C identifiers; bytes beyond ASCII are taken into names too, since some tools write
/// names in the local script (read in the file's encoding like strings).
bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class TokenKind : std::uint8_t {
  Identifier,
  Number,
  String,
  Colon,
  Pipe,
  At,
  LParen,
  RParen,
  LBracket,
  RBracket,
  Comma,
  Semicolon,
  Plus,
  Minus,
  Other,         // any other printable ASCII character; only ever skipped
  Invalid,       // a control character: no statement holds one
  Unterminated,  // a '"' without its closing '"': the rest of its line
  End,
};

struct Token {
  TokenKind kind = TokenKind::End;
  bool line_start = false;  // first token on its line
  bool indented = false;    // blanks stand between the start of its line and the token
  std::size_t offset = 0;   // byte offset in the (UTF-8) text
  std::string_view text;    // strings: the contents between the quotes, escapes not yet undone
};

std::string_view punctuation_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::Colon:
      return ":";
    case TokenKind::Pipe:
      return "|";
    case TokenKind::At:
      return "@";
    case TokenKind::LParen:
      return "(";
    case TokenKind::RParen:
      return ")";
    case TokenKind::LBracket:
      return "[";
    case TokenKind::RBracket:
      return "]";
    case TokenKind::Comma:
      return ",";
    case TokenKind::Semicolon:
      return ";";
    case TokenKind::Plus:
      return "+";
    case TokenKind::Minus:
      return "-";
    default:
      return "";
  }
}

/// `text` in single quotes. (Built by appending: GCC 12 warns falsely on some string
/// concatenations with -Wrestrict.)
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

/// A character for an error message: printable ASCII as is, a UTF-8 sequence whole, other bytes
/// in hexadecimal.
std::string describe_char(std::string_view text, std::size_t offset) {
  const auto c = static_cast<unsigned char>(text[offset]);
  if (c >= 0x20 && c < 0x7F) return quoted(text.substr(offset, 1));
  if (c >= 0xC0) {
    std::size_t n = 1;
    while (offset + n < text.size() && (static_cast<unsigned char>(text[offset + n]) & 0xC0) == 0x80) ++n;
    return quoted(text.substr(offset, n));
  }
  char hex[2];
  return "byte 0x" + std::string(hex, format_hex(hex, c, 2));
}

/// At most `max` bytes of `s`, cut at a character boundary, "..." marking the cut.
std::string abbreviate(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::string out(s.substr(0, cut));
  out += "...";
  return out;
}

/// A token for a message, its text as UTF-8 (read like the file's strings).
std::string describe(const Token& token, LegacyTextReader& legacy) {
  switch (token.kind) {
    case TokenKind::End:
      return "end of file";
    case TokenKind::String: {
      // The first line of the string only: an error message is one line.
      const std::string_view first_line = token.text.substr(0, token.text.find_first_of("\r\n"));
      std::string out = "string \"";
      out += abbreviate(legacy.quote_utf8(first_line), 24);
      if (first_line.size() < token.text.size() && first_line.size() <= 24) out += "...";
      out += '"';
      return out;
    }
    case TokenKind::Identifier:
    case TokenKind::Number:
    case TokenKind::Other:
      return quoted(abbreviate(legacy.quote_utf8(token.text), 40));
    case TokenKind::Invalid:
      return "character " + describe_char(token.text, 0);
    case TokenKind::Unterminated:
      return "a string without its closing '\"'";
    default:
      return quoted(punctuation_name(token.kind));
  }
}

/// A number's text with its sign, as the DBC writes it.
std::string signed_text(bool negative, std::string_view digits) {
  std::string out;
  if (negative) out += '-';
  out += digits;
  return out;
}

/// Undoes the escapes of a DBC string: \" and \\; any other backslash stays as it is.
std::string unescape(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) ++i;
    out += raw[i];
  }
  return out;
}

/// Splits the text into tokens. Blanks, line breaks, // comments and /* */ comments separate
/// tokens; a word starting with a digit is a number unless letters follow it (the signal name
/// 0_COUNTER). Never fails: a character no statement can hold is an Invalid token, and the parser
/// reports it where it stands.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  Token next();

 private:
  void skip_blanks(bool& line_start, bool& indented);
  std::size_t number_end(std::size_t begin) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// Line and column of byte offsets, worked out by counting forward from the last offset asked
/// for, so that reporting many problems in one file stays linear. Columns count characters: a
/// UTF-8 sequence is one, any other byte one each.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {}
  std::pair<std::size_t, std::size_t> of(std::size_t offset);

 private:
  std::string_view text_;
  std::size_t offset_ = 0;  // the position last asked for, and its line and column
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

/// A statement that cannot be read: where, and what was wrong.
struct StatementError {
  std::size_t offset = 0;
  std::string message;
};

struct SignedNumber {
  bool negative = false;
  std::string_view digits;  // the number token's text, without the sign
  std::size_t offset = 0;
};

struct PendingValueTable {
  std::uint32_t message_id = 0;
  std::string signal;
  std::vector<std::pair<SignedNumber, std::string>> entries;
};

struct PendingValueType {
  std::uint32_t message_id = 0;
  std::string signal;
  std::uint64_t type = 0;
};

struct PendingMux {
  std::uint32_t message_id = 0;
  std::string signal;
  std::string multiplexor;
  std::vector<MuxRange> ranges;
};

/// A value of one of the attributes that mark J1939 messages, as written: a string, or a number
/// (an enumeration's index).
struct AttributeValue {
  bool is_text = false;
  std::string text;
  std::uint64_t index = 0;
};

/// What the file says about J1939: the definitions, defaults and values of the message attribute
/// `VFrameFormat` and the file attribute `ProtocolType`.
struct J1939Attributes {
  std::vector<std::string> frame_format_labels;  // BA_DEF_ BO_ "VFrameFormat" ENUM ...
  std::vector<std::string> protocol_labels;      // BA_DEF_ "ProtocolType" ENUM ..., if an enumeration
  std::optional<AttributeValue> frame_format_default;
  std::optional<AttributeValue> protocol_default;
  std::optional<AttributeValue> protocol;
  std::vector<std::pair<std::uint32_t, AttributeValue>> frame_formats;  // by DBC identifier
};

struct PendingLongName {
  std::uint32_t message_id = 0;
  std::string signal;  // empty for a message name
  std::string name;
};

/// A signal with the multiplexer indicator "m" and no value.
struct BareIndicator {
  std::size_t message = 0;
  std::size_t signal = 0;
  std::size_t offset = 0;
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view source_name, LegacyTextReader& legacy)
      : text_(text), source_name_(source_name), legacy_(legacy), lexer_(text), positions_(text) {
    token_ = lexer_.next();
  }

  /// The messages, and the warnings in file order. Throws DbcError when nothing is a message
  /// while something could not be read.
  std::vector<Message> parse();
  /// The warnings in file order.
  std::vector<std::string> warnings();

 private:
  const Token& peek() const { return token_; }
  Token next() {
    Token current = token_;
    token_ = lexer_.next();
    return current;
  }
  bool at(TokenKind kind) const { return token_.kind == kind; }
  bool at_word(std::string_view word) const {
    return token_.kind == TokenKind::Identifier && token_.text == word;
  }

  [[noreturn]] void error_at(std::size_t offset, std::string message) const {
    throw StatementError{offset, std::move(message)};
  }
  [[noreturn]] void fail(const std::string& expected) const {
    if (at(TokenKind::Invalid))
      error_at(token_.offset, "unexpected character " + describe_char(token_.text, 0));
    if (at(TokenKind::Unterminated)) error_at(token_.offset, "unterminated string");
    error_at(token_.offset, "expected " + expected + ", found " + describe(token_, legacy_));
  }
  Token expect(TokenKind kind, std::string_view where) {
    if (!at(kind)) fail("'" + std::string(punctuation_name(kind)) + "' " + std::string(where));
    return next();
  }
  std::string_view expect_identifier(std::string_view what) {
    if (!at(TokenKind::Identifier)) fail(std::string(what));
    return next().text;
  }
  /// A name as UTF-8 (names beyond ASCII are read like strings).
  std::string expect_name(std::string_view what) { return legacy_.to_utf8(expect_identifier(what)); }
  std::string expect_string(std::string_view what) {
    if (!at(TokenKind::String)) fail(std::string(what));
    std::string text = unescape(next().text);
    legacy_.make_utf8(text);
    return text;
  }
  std::uint64_t expect_unsigned(std::string_view what, std::uint64_t max);
  SignedNumber expect_number(std::string_view what);
  double to_double(const SignedNumber& number) const;
  void end_statement(std::string_view what);
  void skip_statement();
  void skip_to_statement_end();
  void skip_to_next_statement(std::size_t statement_offset);

  std::string located(std::size_t offset, std::string_view message);
  void warn(std::size_t offset, std::string_view message);

  void parse_statement();
  void parse_ns();
  void parse_bs();
  void parse_bu();
  void parse_value_table();
  void parse_message();
  void parse_signal();
  void parse_attribute();
  void parse_attribute_definition();
  void parse_attribute_default();
  std::optional<AttributeValue> attribute_value();
  void parse_signal_values();
  void parse_signal_value_type();
  void parse_mux_values();

  std::vector<Message> resolve();
  void resolve_bare_indicators();
  void warn_about_shared_identifiers();

  std::string_view text_;
  std::string_view source_name_;
  LegacyTextReader& legacy_;
  Lexer lexer_;
  Positions positions_;
  Token token_;

  std::vector<std::pair<std::size_t, std::string>> warnings_;  // offset and text
  std::string first_error_;  // the first statement that could not be read, located
  // What the statement being read is, for the warning if it fails: `what`, then the name as
  // written (read as UTF-8 only if the warning is given), then `after`. Views of literals and of
  // the text, so that naming a statement costs nothing while it reads well.
  struct Skipped {
    std::string_view what;
    std::string_view name;
    std::string_view after;
  } skipped_;

  std::vector<Message> messages_;
  std::vector<std::uint32_t> message_ids_;    // the DBC identifier of each message, extended flag included
  std::vector<std::size_t> message_offsets_;  // where each message's BO_ stands
  enum class Current : std::uint8_t { None, Message, Ignored } current_ = Current::None;

  std::vector<PendingValueTable> value_tables_;
  std::vector<PendingValueType> value_types_;
  std::vector<PendingMux> mux_values_;
  std::vector<PendingLongName> long_names_;
  std::vector<BareIndicator> bare_indicators_;
  J1939Attributes j1939_;
};

void Lexer::skip_blanks(bool& line_start, bool& indented) {
  line_start = pos_ == 0;
  indented = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '\n') {
      line_start = true;
      indented = false;
      ++pos_;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      indented = true;
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      // A licence header or a note in C style; no DBC statement holds "/*". A comment that is
      // never closed runs to the end of the file.
      const std::size_t end = text_.find("*/", pos_ + 2);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end + 2;
      for (; pos_ < stop; ++pos_) {
        if (text_[pos_] == '\n') line_start = true;
      }
      indented = true;
    } else {
      return;
    }
  }
}

/// End of a number starting at `begin`: digits, an optional fraction and an optional exponent.
std::size_t Lexer::number_end(std::size_t begin) const {
  std::size_t p = begin;
  while (p < text_.size() && is_digit(text_[p])) ++p;
  if (p < text_.size() && text_[p] == '.') {
    ++p;
    while (p < text_.size() && is_digit(text_[p])) ++p;
  }
  if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
    if (q < text_.size() && is_digit(text_[q])) {
      while (q < text_.size() && is_digit(text_[q])) ++q;
      p = q;
    }
  }
  return p;
}

Token Lexer::next() {
  Token token;
  skip_blanks(token.line_start, token.indented);
  token.offset = pos_;
  if (pos_ >= text_.size()) {
    token.kind = TokenKind::End;
    return token;
  }
  const std::size_t begin = pos_;
  const char c = text_[pos_];
  if (c == '"') {
    std::size_t p = pos_ + 1;
    while (p < text_.size() && text_[p] != '"') p += (text_[p] == '\\' && p + 1 < text_.size()) ? 2 : 1;
    if (p >= text_.size()) {
      // Reading goes on after the line of the opening quote, where the next statement may stand.
      std::size_t line_end = text_.find('\n', begin);
      if (line_end == std::string_view::npos) line_end = text_.size();
      token.kind = TokenKind::Unterminated;
      token.text = text_.substr(begin, line_end - begin);
      pos_ = line_end;
      return token;
    }
    token.kind = TokenKind::String;
    token.text = text_.substr(begin + 1, p - begin - 1);
    pos_ = p + 1;
    return token;
  }
  if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) {
    std::size_t end = number_end(pos_);
    token.kind = TokenKind::Number;
    if (end < text_.size() && is_identifier_char(text_[end])) {
      // Digits running into letters are a name ("0_COUNTER"). A number that starts with its point
      // cannot begin a name, so it stays a number and the letters make the next token.
      std::size_t name_end = pos_;
      while (name_end < text_.size() && is_identifier_char(text_[name_end])) ++name_end;
      if (name_end > pos_) {
        end = name_end;
        token.kind = TokenKind::Identifier;
      }
    }
    token.text = text_.substr(begin, end - begin);
    pos_ = end;
    return token;
  }
  if (is_identifier_char(c)) {
    std::size_t end = pos_;
    while (end < text_.size() && is_identifier_char(text_[end])) ++end;
    token.kind = TokenKind::Identifier;
    token.text = text_.substr(begin, end - begin);
    pos_ = end;
    return token;
  }
  switch (c) {
    case ':':
      token.kind = TokenKind::Colon;
      break;
    case '|':
      token.kind = TokenKind::Pipe;
      break;
    case '@':
      token.kind = TokenKind::At;
      break;
    case '(':
      token.kind = TokenKind::LParen;
      break;
    case ')':
      token.kind = TokenKind::RParen;
      break;
    case '[':
      token.kind = TokenKind::LBracket;
      break;
    case ']':
      token.kind = TokenKind::RBracket;
      break;
    case ',':
      token.kind = TokenKind::Comma;
      break;
    case ';':
      token.kind = TokenKind::Semicolon;
      break;
    case '+':
      token.kind = TokenKind::Plus;
      break;
    case '-':
      token.kind = TokenKind::Minus;
      break;
    default:
      // Bytes from 0x80 up start names; what is left here is ASCII.
      token.kind = static_cast<unsigned char>(c) < 0x21 || c == 0x7F ? TokenKind::Invalid : TokenKind::Other;
  }
  token.text = text_.substr(begin, 1);
  pos_ = begin + 1;
  return token;
}

std::pair<std::size_t, std::size_t> Positions::of(std::size_t offset) {
  offset = std::min(offset, text_.size());
  if (offset < offset_) {
    offset_ = 0;
    line_ = 1;
    column_ = 1;
  }
  while (offset_ < offset) {
    const auto b = static_cast<unsigned char>(text_[offset_]);
    if (b == '\n') {
      ++line_;
      column_ = 1;
      ++offset_;
      continue;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
    if (n > 1 && (offset_ + n > offset || !is_valid_utf8(text_.substr(offset_, n)))) n = 1;
    offset_ += n;
    ++column_;
  }
  return {line_, column_};
}

std::uint64_t Parser::expect_unsigned(std::string_view what, std::uint64_t max) {
  if (!at(TokenKind::Number)) fail(std::string(what));
  const Token& t = peek();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
  if (end != t.text.data() + t.text.size()) fail(std::string(what) + " (a whole number)");
  if (ec == std::errc::result_out_of_range || value > max) {
    error_at(t.offset, std::string(what) + " out of range: " + std::string(t.text));
  }
  next();
  return value;
}

SignedNumber Parser::expect_number(std::string_view what) {
  SignedNumber number;
  if (at(TokenKind::Minus) || at(TokenKind::Plus)) number.negative = next().kind == TokenKind::Minus;
  if (!at(TokenKind::Number)) fail(std::string(what));
  number.offset = peek().offset;
  number.digits = next().text;
  return number;
}

double Parser::to_double(const SignedNumber& number) const {
  const std::optional<double> value = nearest_double(number.digits);
  if (!value) error_at(number.offset, "invalid number '" + std::string(number.digits) + "'");
  return number.negative ? -*value : *value;
}

/// A statement ends at ';'. A missing ';' is accepted when the next statement starts a new line.
void Parser::end_statement(std::string_view what) {
  if (at(TokenKind::Semicolon)) {
    next();
    return;
  }
  if (at(TokenKind::End) || peek().line_start) return;
  fail("';' after " + std::string(what));
}

/// Skips a statement whose contents the model does not use (comments, attribute definitions,
/// node relations, environment variables, signal groups, ...): to its ';', or up to the next
/// statement keyword at the start of a line. Strings are single tokens, so a comment may span lines
/// and contain any word.
void Parser::skip_statement() {
  next();  // the keyword
  skip_to_statement_end();
}

void Parser::skip_to_statement_end() {
  while (!at(TokenKind::End)) {
    if (at(TokenKind::Invalid) || at(TokenKind::Unterminated)) fail("");  // says what it is
    if (at(TokenKind::Semicolon)) {
      next();
      return;
    }
    if (peek().line_start && at(TokenKind::Identifier) && is_keyword(peek().text)) return;
    next();
  }
}

/// After a statement that could not be read: on to the next statement keyword that starts a line
/// (an indented SG_ line included), at least one token on.
void Parser::skip_to_next_statement(std::size_t statement_offset) {
  if (!at(TokenKind::End) && peek().offset == statement_offset) next();
  while (!at(TokenKind::End) &&
         !(peek().line_start && at(TokenKind::Identifier) && is_keyword(peek().text))) {
    next();
  }
}

/// "file:line:column: message", on one line: names from long-name attributes are strings and may
/// hold line breaks, which become blanks here.
std::string Parser::located(std::size_t offset, std::string_view message) {
  const auto [line, column] = positions_.of(offset);
  std::string out(source_name_);
  out += ':';
  out += std::to_string(line);
  out += ':';
  out += std::to_string(column);
  out += ": ";
  for (const char c : message) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  return out;
}

void Parser::warn(std::size_t offset, std::string_view message) {
  std::string text = "warning: ";
  text += message;
  warnings_.emplace_back(offset, located(offset, text));
}

std::vector<std::string> Parser::warnings() {
  // Statements warn as they are read, references between them once all are read: put together in
  // the order of the places they name.
  std::stable_sort(warnings_.begin(), warnings_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(warnings_.size());
  for (auto& [offset, text] : warnings_) out.push_back(std::move(text));
  return out;
}

std::vector<Message> Parser::parse() {
  while (!at(TokenKind::End)) {
    const std::size_t offset = peek().offset;
    skipped_ = {"statement", {}, {}};
    try {
      parse_statement();
    } catch (const StatementError& e) {
      std::string message = e.message;
      if (first_error_.empty()) first_error_ = located(e.offset, message);
      message += "; ";
      message += skipped_.what;
      if (!skipped_.name.empty()) {
        message += ' ';
        message += legacy_.quote_utf8(skipped_.name);
      }
      message += skipped_.after;
      message += " skipped";
      warn(e.offset, message);
      skip_to_next_statement(offset);
    }
  }
  // Something that is no database at all (a frame log given by mistake) is refused with its
  // first problem rather than loaded as an empty database.
  if (messages_.empty() && !first_error_.empty()) throw DbcError(first_error_);
  return resolve();
}

void Parser::parse_statement() {
  if (at(TokenKind::Semicolon)) {  // a stray ';' between statements
    next();
    return;
  }
  if (!at(TokenKind::Identifier)) {
    skipped_ = {"everything up to the next statement", {}, {}};
    fail("a statement keyword");
  }
  const std::string_view word = peek().text;
  skipped_ = {word, {}, " statement"};  // the statement's own function may say more
  if (word == "VERSION") {
    next();
    expect_string("version string after VERSION");
  } else if (word == "NS_") {
    parse_ns();
  } else if (word == "BS_") {
    parse_bs();
  } else if (word == "BU_") {
    parse_bu();
  } else if (word == "VAL_TABLE_") {
    parse_value_table();
  } else if (word == "BO_") {
    parse_message();
  } else if (word == "SG_") {
    parse_signal();
  } else if (word == "BA_") {
    parse_attribute();
  } else if (word == "BA_DEF_") {
    parse_attribute_definition();
  } else if (word == "BA_DEF_DEF_") {
    parse_attribute_default();
  } else if (word == "VAL_") {
    parse_signal_values();
  } else if (word == "SIG_VALTYPE_") {
    parse_signal_value_type();
  } else if (word == "SG_MUL_VAL_") {
    parse_mux_values();
  } else if (looks_like_keyword(word)) {
    // CM_, BA_DEF_REL_, BA_DEF_DEF_REL_, BA_REL_, BO_TX_BU_, EV_,
    // ENVVAR_DATA_, SGTYPE_, SIG_GROUP_ and any statement of a later format version.
    skip_statement();
  } else {
    skipped_ = {"everything up to the next statement", {}, {}};
    fail("a statement keyword");
  }
}

// NewSymbols ::= "NS_" ":" {Keyword}
// The list runs over indented lines; it ends at the first word that starts a line unindented. It
// means nothing for decoding, so whatever it lists is passed over.
void Parser::parse_ns() {
  next();
  expect(TokenKind::Colon, "after NS_");
  while (!at(TokenKind::End) && (!peek().line_start || peek().indented)) {
    if (at(TokenKind::Identifier)) {
      const std::string_view word = peek().text;
      if (word == "BS_" || word == "BU_" || word == "BO_" || word == "SG_") break;
    }
    next();
  }
}

// BitTiming ::= "BS_" ":" [Baudrate ":" Btr1 "," Btr2]
void Parser::parse_bs() {
  next();
  expect(TokenKind::Colon, "after BS_");
  if (at(TokenKind::Number)) {
    next();
    expect(TokenKind::Colon, "after baud rate");
    expect_unsigned("BTR1", std::numeric_limits<std::uint64_t>::max());
    expect(TokenKind::Comma, "after BTR1");
    expect_unsigned("BTR2", std::numeric_limits<std::uint64_t>::max());
  }
}

// Nodes ::= "BU_" ":" {NodeName}     (names may continue on following lines)
void Parser::parse_bu() {
  next();
  expect(TokenKind::Colon, "after BU_");
  while ((at(TokenKind::Identifier) && !is_keyword(peek().text)) || at(TokenKind::Comma)) next();
}

// ValueTable ::= "VAL_TABLE_" Name {Value String} ";"
// Named tables reach a signal only through VAL_, so their contents are checked and dropped.
void Parser::parse_value_table() {
  next();
  skipped_ = {"value table", {}, {}};
  skipped_.name = expect_identifier("value table name after VAL_TABLE_");
  while (at(TokenKind::Number) || at(TokenKind::Minus) || at(TokenKind::Plus)) {
    expect_number("value");
    expect_string("label after value");
  }
  end_statement("value table");
}

// Message ::= "BO_" Id Name ":" Size [Transmitter]
void Parser::parse_message() {
  const std::size_t keyword_offset = next().offset;
  // Until the header is read whole, the signals that follow belong to no message: a message that
  // cannot be read is skipped with its signals.
  current_ = Current::Ignored;
  skipped_ = {"message", {}, " and its signals"};
  const auto id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  skipped_.name = expect_identifier("message name");
  std::string name = legacy_.to_utf8(skipped_.name);
  expect(TokenKind::Colon, "after message name");
  const auto size = static_cast<std::uint32_t>(expect_unsigned("message size", 0xFFFF'FFFFu));
  if (at(TokenKind::Identifier) && !peek().line_start) next();  // the transmitting node
  if (name == INDEPENDENT_SIGNALS_MESSAGE) {
    // Vector's container for signals placed in no message: neither it nor its signals are messages.
    return;
  }
  Message message;
  message.name = std::move(name);
  message.frame_id = id & ~EXTENDED_FLAG;
  message.extended = (id & EXTENDED_FLAG) != 0;
  message.size = size;
  messages_.push_back(std::move(message));
  message_ids_.push_back(id);
  message_offsets_.push_back(keyword_offset);
  current_ = Current::Message;
}

// Signal ::= "SG_" Name [Mux] ":" StartBit "|" Length "@" ByteOrder Sign
//            "(" Factor "," Offset ")" "[" Min "|" Max "]" Unit {Receiver}
// Mux ::= "M" | "m" | "m" Value | "m" Value "M"
// Receivers play no part in decoding: any words up to the end of the line are receivers.
void Parser::parse_signal() {
  const std::size_t keyword_offset = next().offset;
  skipped_ = {"signal", {}, {}};
  if (current_ == Current::None)
    error_at(keyword_offset, "signal outside a message: expected BO_ before SG_");
  Signal signal;
  skipped_.name = expect_identifier("signal name");
  signal.name = legacy_.to_utf8(skipped_.name);
  std::optional<std::size_t> bare_indicator;
  if (at(TokenKind::Identifier)) {
    const Token mux = next();
    std::string_view t = mux.text;
    bool valid = false;
    if (t == "M") {
      signal.is_multiplexor = true;
      valid = true;
    } else if (t == "m") {
      // No value: SG_MUL_VAL_ lines say what it is (resolve_bare_indicators).
      bare_indicator = mux.offset;
      valid = true;
    } else if (t.size() >= 2 && t[0] == 'm' && is_digit(t[1])) {
      std::size_t digits = 1;
      while (digits < t.size() && is_digit(t[digits])) ++digits;
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(t.data() + 1, t.data() + digits, value);
      const std::string_view rest = t.substr(digits);
      if (ec == std::errc{} && (rest.empty() || rest == "M")) {
        signal.multiplexer_value = value;
        signal.is_multiplexor = rest == "M";
        valid = true;
      }
    }
    if (!valid)
      error_at(mux.offset,
               "expected multiplexer indicator (M, m<n> or m<n>M) or ':', found " + describe(mux, legacy_));
    expect(TokenKind::Colon, "after multiplexer indicator");
  } else {
    expect(TokenKind::Colon, "after signal name");
  }
  if (at(TokenKind::Minus)) {
    const std::size_t minus = next().offset;
    std::string found = "-";
    if (at(TokenKind::Number)) found += peek().text;
    error_at(minus, "expected start bit (0 or more), found " + quoted(found));
  }
  signal.start_bit = static_cast<std::uint16_t>(expect_unsigned("start bit", 0xFFFF));
  expect(TokenKind::Pipe, "after start bit");
  const Token length = peek();
  signal.length = static_cast<std::uint16_t>(expect_unsigned("signal length", 0xFFFF));
  if (signal.length < 1) {
    error_at(length.offset, "expected signal length of 1 or more, found " + describe(length, legacy_));
  }
  expect(TokenKind::At, "after signal length");
  if (at(TokenKind::Number) && (peek().text == "0" || peek().text == "1")) {
    signal.byte_order = next().text == "1" ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  } else {
    fail("byte order 0 or 1 after '@'");
  }
  if (at(TokenKind::Plus) || at(TokenKind::Minus)) {
    signal.is_signed = next().kind == TokenKind::Minus;
  } else {
    fail("'+' or '-' after byte order");
  }
  expect(TokenKind::LParen, "before factor");
  const SignedNumber factor = expect_number("factor");
  expect(TokenKind::Comma, "after factor");
  const SignedNumber offset = expect_number("offset");
  expect(TokenKind::RParen, "after offset");
  expect(TokenKind::LBracket, "before minimum");
  signal.minimum = to_double(expect_number("minimum"));
  expect(TokenKind::Pipe, "after minimum");
  signal.maximum = to_double(expect_number("maximum"));
  expect(TokenKind::RBracket, "after maximum");
  signal.unit = expect_string("unit string");
  while (!at(TokenKind::End) && !peek().line_start) next();  // receivers

  // Kept as written: the decode plan works from the digits. A number token is always a number
  // (Lexer::number_end), so nothing is left to check here.
  signal.factor = signed_text(factor.negative, factor.digits);
  signal.offset = signed_text(offset.negative, offset.digits);
  if (current_ != Current::Message) return;
  if (signal.length > MAX_VALUE_BITS) {
    // J1939 multi-packet texts and the like: kept in the message, but no frame record can carry
    // them.
    warn(length.offset, "signal " + signal.name + " is " + std::to_string(signal.length) +
                            " bits long, more than the 64 bits of a frame record; it never has a value");
  }
  Message& message = messages_.back();
  if (bare_indicator)
    bare_indicators_.push_back({messages_.size() - 1, message.signals.size(), *bare_indicator});
  message.signals.push_back(std::move(signal));
}

// Attribute ::= "BA_" Name [Object] Value ";"
// Used: the long names that replace names cut to 32 characters, and what marks J1939 messages:
//   BA_ "SystemMessageLongSymbol" BO_ Id String ";"
//   BA_ "SystemSignalLongSymbol" SG_ Id Signal String ";"
//   BA_ "VFrameFormat" BO_ Id Value ";"
//   BA_ "ProtocolType" Value ";"
// The J1939 attributes are read leniently: any other shape of them is skipped like an unused one.
void Parser::parse_attribute() {
  next();
  if (!at(TokenKind::String)) fail("attribute name after BA_");
  const std::string_view name = next().text;
  if (name == "VFrameFormat" && at_word("BO_") && !peek().line_start) {
    next();
    if (at(TokenKind::Number)) {
      std::uint64_t id = 0;
      const std::string_view digits = peek().text;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
      next();
      if (ec == std::errc{} && end == digits.data() + digits.size() && id <= 0xFFFF'FFFFu) {
        if (auto value = attribute_value()) {
          j1939_.frame_formats.emplace_back(static_cast<std::uint32_t>(id), std::move(*value));
        }
      }
    }
    skip_to_statement_end();
    return;
  }
  if (name == "ProtocolType" && (at(TokenKind::String) || at(TokenKind::Number))) {
    j1939_.protocol = attribute_value();
    skip_to_statement_end();
    return;
  }
  const bool message_name = name == "SystemMessageLongSymbol" && at_word("BO_");
  const bool signal_name = name == "SystemSignalLongSymbol" && at_word("SG_");
  if (!message_name && !signal_name) {
    skip_to_statement_end();  // any other attribute: nothing of it is used
    return;
  }
  next();  // BO_ or SG_
  skipped_ = {"long name", {}, {}};
  PendingLongName pending;
  pending.message_id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  if (signal_name) pending.signal = expect_name("signal name");
  pending.name = expect_string("long name string");
  end_statement("attribute");
  if (!pending.name.empty()) long_names_.push_back(std::move(pending));
}

/// The value of an attribute at the current token: a string or a whole number; nothing otherwise.
std::optional<AttributeValue> Parser::attribute_value() {
  AttributeValue value;
  if (at(TokenKind::String)) {
    value.is_text = true;
    value.text = unescape(next().text);
    return value;
  }
  if (!at(TokenKind::Number)) return std::nullopt;
  const std::string_view digits = next().text;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value.index);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// AttributeDefinition ::= "BA_DEF_" [Object] Name Type ";"
// Only the enumerations of the J1939 attributes are kept, to read their values given as indices:
//   BA_DEF_ BO_ "VFrameFormat" ENUM String {"," String} ";"
//   BA_DEF_ "ProtocolType" (ENUM String {"," String} | STRING) ";"
void Parser::parse_attribute_definition() {
  next();
  const bool message_object = at_word("BO_");
  if (at(TokenKind::Identifier) && !peek().line_start) next();  // BU_, BO_, SG_, EV_
  std::vector<std::string>* labels = nullptr;
  if (at(TokenKind::String)) {
    const std::string_view name = next().text;
    if (name == "VFrameFormat" && message_object) labels = &j1939_.frame_format_labels;
    if (name == "ProtocolType" && !message_object) labels = &j1939_.protocol_labels;
  }
  if (labels != nullptr) {
    labels->clear();
    if (at_word("ENUM")) {
      next();
      while (at(TokenKind::String)) {
        labels->push_back(unescape(next().text));
        if (!at(TokenKind::Comma)) break;
        next();
      }
    }
  }
  skip_to_statement_end();
}

// AttributeDefault ::= "BA_DEF_DEF_" Name Value ";"     (only the J1939 attributes are kept)
void Parser::parse_attribute_default() {
  next();
  if (at(TokenKind::String)) {
    const std::string_view name = next().text;
    if (name == "VFrameFormat") j1939_.frame_format_default = attribute_value();
    if (name == "ProtocolType") j1939_.protocol_default = attribute_value();
  }
  skip_to_statement_end();
}

// SignalValues ::= "VAL_" Id Signal {Value String} ";"
// The same statement naming an environment variable (VAL_ Name {Value String} ";") is read and
// dropped.
void Parser::parse_signal_values() {
  next();
  if (at(TokenKind::Identifier)) {
    next();
    while (at(TokenKind::Number) || at(TokenKind::Minus) || at(TokenKind::Plus)) {
      expect_number("value");
      expect_string("label after value");
    }
    end_statement("value descriptions");
    return;
  }
  PendingValueTable pending;
  skipped_ = {"value descriptions", {}, {}};
  pending.message_id = static_cast<std::uint32_t>(
      expect_unsigned("message id or environment variable after VAL_", 0xFFFF'FFFFu));
  skipped_ = {"value descriptions of", expect_identifier("signal name"), {}};
  pending.signal = legacy_.to_utf8(skipped_.name);
  while (at(TokenKind::Number) || at(TokenKind::Minus) || at(TokenKind::Plus)) {
    SignedNumber value = expect_number("value");
    std::string label = expect_string("label after value");
    pending.entries.emplace_back(value, std::move(label));
  }
  end_statement("value descriptions");
  value_tables_.push_back(std::move(pending));
}

// SignalValueType ::= "SIG_VALTYPE_" Id Signal [":"] Type ";"     (0 integer, 1 float32, 2 float64)
void Parser::parse_signal_value_type() {
  next();
  PendingValueType pending;
  skipped_ = {"value type", {}, {}};
  pending.message_id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  skipped_ = {"value type of", expect_identifier("signal name"), {}};
  pending.signal = legacy_.to_utf8(skipped_.name);
  if (at(TokenKind::Colon)) next();
  pending.type = expect_unsigned("value type 0, 1 or 2", 3);
  end_statement("value type");
  value_types_.push_back(std::move(pending));
}

// ExtendedMux ::= "SG_MUL_VAL_" Id Signal Multiplexor Range {"," Range} ";"
// Range ::= Value "-" Value
void Parser::parse_mux_values() {
  next();
  PendingMux pending;
  skipped_ = {"multiplexor values", {}, {}};
  pending.message_id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  skipped_ = {"multiplexor values of", expect_identifier("signal name"), {}};
  pending.signal = legacy_.to_utf8(skipped_.name);
  pending.multiplexor = expect_name("multiplexor name");
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    MuxRange range;
    range.first = expect_unsigned("multiplexor value", MAX);
    expect(TokenKind::Minus, "in value range");
    range.last = expect_unsigned("multiplexor value", MAX);
    pending.ranges.push_back(range);
    if (!at(TokenKind::Comma)) break;
    next();
  }
  end_statement("multiplexor value ranges");
  mux_values_.push_back(std::move(pending));
}

/// A value-table key as written: a whole number from -2^63 to 2^64-1, also in decimal or exponent
/// form ("1.0", "1E2"). Keys outside that range or with a fraction can match no raw value.
std::optional<std::pair<bool, std::uint64_t>> table_key(const SignedNumber& number) {
  const std::string_view s = number.digits;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec == std::errc{} && end == s.data() + s.size()) return std::pair{number.negative, magnitude};
  // Decimal or exponent form: whole values only, worked out on the digits without rounding.
  DecimalDigits d = read_decimal(s);
  if (!d.readable) return std::nullopt;
  if (d.digits.empty()) return std::pair{false, std::uint64_t{0}};
  if (d.absurd_exponent || d.exponent < 0 || static_cast<std::int64_t>(d.digits.size()) + d.exponent > 20) {
    return std::nullopt;
  }
  d.digits.append(static_cast<std::size_t>(d.exponent), '0');
  const auto r = std::from_chars(d.digits.data(), d.digits.data() + d.digits.size(), magnitude);
  if (r.ec != std::errc{}) return std::nullopt;
  return std::pair{number.negative, magnitude};
}

/// The signals of one message by name, built when a statement first names one of them, so that
/// attaching many statements to a message with many signals stays linear.
class SignalIndex {
 public:
  explicit SignalIndex(std::vector<Message>& messages) : messages_(messages), by_name_(messages.size()) {}

  /// Calls `apply` with every signal of message `index` named `name`.
  template <typename F>
  void for_each(std::size_t index, std::string_view name, F&& apply) {
    auto& names = by_name_[index];
    std::vector<Signal>& signals = messages_[index].signals;
    if (signals.size() <= SCAN_LIMIT) {  // a few signals: looked through faster than hashed
      for (Signal& signal : signals) {
        if (signal.name == name) apply(signal);
      }
      return;
    }
    if (!names) {
      names.emplace();
      names->reserve(signals.size());
      for (std::size_t i = 0; i < signals.size(); ++i) names->emplace(signals[i].name, i);
    }
    const auto [first, last] = names->equal_range(name);
    for (auto it = first; it != last; ++it) apply(signals[it->second]);
  }

 private:
  static constexpr std::size_t SCAN_LIMIT = 64;
  std::vector<Message>& messages_;
  // Views of the names as parsed; long names replace them only after every lookup is done.
  std::vector<std::optional<std::unordered_multimap<std::string_view, std::size_t>>> by_name_;
};

/// Whether an attribute value is `label` (ASCII case aside): as a string, or as an index into the
/// enumeration `labels`.
bool attribute_is(const std::optional<AttributeValue>& value, const std::vector<std::string>& labels,
                  std::string_view label) {
  if (!value) return false;
  std::string_view text = value->text;
  if (!value->is_text) {
    if (value->index >= labels.size()) return false;
    text = labels[value->index];
  }
  return std::equal(text.begin(), text.end(), label.begin(), label.end(), [](char a, char b) {
    return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
  });
}

/// Attaches what later statements say about signals to them, then replaces cut names by long ones.
/// A statement naming an identifier applies to every message with that DBC identifier; one naming
/// an unknown message or signal is dropped, as common tools do.
std::vector<Message> Parser::resolve() {
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_id;
  for (std::size_t i = 0; i < messages_.size(); ++i) by_id[message_ids_[i]].push_back(i);
  SignalIndex index(messages_);

  auto for_each_signal = [&](std::uint32_t id, const std::string& name, auto&& apply) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) return;
    for (std::size_t message : it->second) index.for_each(message, name, apply);
  };

  for (const PendingValueType& p : value_types_) {
    for_each_signal(p.message_id, p.signal, [&](Signal& s) {
      // The signal's width decides between single and double precision; a float of any other
      // width cannot be read, so the signal stays an integer.
      if (p.type == 0) {
        s.value_type = ValueType::Integer;
      } else if (p.type == 1 || p.type == 2) {
        s.value_type = s.length == 32   ? ValueType::Float32
                       : s.length == 64 ? ValueType::Float64
                                        : ValueType::Integer;
      }
    });
  }
  for (PendingValueTable& p : value_tables_) {
    // Every entry in one pass, sorted once when the table is made.
    std::vector<ValueTable::Entry> entries;
    entries.reserve(p.entries.size());
    for (auto& [value, label] : p.entries) {
      const auto key = table_key(value);
      if (!key) continue;
      const auto [negative, magnitude] = *key;
      if (!negative) {
        entries.push_back({ValueTable::Key(magnitude), std::move(label)});
      } else if (magnitude <= std::uint64_t{1} << 63) {
        entries.push_back({ValueTable::Key(static_cast<std::int64_t>(0 - magnitude)), std::move(label)});
      }
    }
    // A later VAL_ for the same signal replaces the earlier one. Usually one signal takes the
    // table, which is then moved rather than copied.
    std::vector<Signal*> targets;
    for_each_signal(p.message_id, p.signal, [&](Signal& s) { targets.push_back(&s); });
    if (targets.empty()) continue;
    ValueTable table(std::move(entries));
    for (std::size_t i = 0; i + 1 < targets.size(); ++i) targets[i]->value_table = table;
    targets.back()->value_table = std::move(table);
  }
  std::unordered_set<const Signal*> bare;
  for (const BareIndicator& b : bare_indicators_) bare.insert(&messages_[b.message].signals[b.signal]);
  for (const PendingMux& p : mux_values_) {
    for_each_signal(p.message_id, p.signal, [&](Signal& s) {
      if (s.multiplexor_name != p.multiplexor) s.mux_ranges.clear();
      s.multiplexor_name = p.multiplexor;
      s.mux_ranges.insert(s.mux_ranges.end(), p.ranges.begin(), p.ranges.end());
      // A switch marked "M" (or "m" without a value) that SG_MUL_VAL_ places under another switch
      // is a switch that is itself selected: the SG_MUL_VAL_ line wins.
      if (!s.multiplexer_value && !p.ranges.empty() && (s.is_multiplexor || bare.count(&s) != 0)) {
        s.multiplexer_value = p.ranges.front().first;
      }
    });
  }
  resolve_bare_indicators();

  // J1939: a message's own VFrameFormat value (the last one given) or else the default.
  const bool j1939_protocol = attribute_is(j1939_.protocol ? j1939_.protocol : j1939_.protocol_default,
                                           j1939_.protocol_labels, "J1939");
  // Files that define VFrameFormat as INT (written by tools that lost the enumeration) use the
  // indices of the usual one.
  static const std::vector<std::string> USUAL_FRAME_FORMATS = {"StandardCAN", "ExtendedCAN", "reserved",
                                                               "J1939PG"};
  const std::vector<std::string>& frame_format_labels =
      j1939_.frame_format_labels.empty() ? USUAL_FRAME_FORMATS : j1939_.frame_format_labels;
  std::vector<const AttributeValue*> frame_format(messages_.size(), nullptr);
  for (const auto& [id, value] : j1939_.frame_formats) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    for (std::size_t m : it->second) frame_format[m] = &value;
  }
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    const bool j1939_pg = frame_format[i] != nullptr
                              ? attribute_is(*frame_format[i], frame_format_labels, "J1939PG")
                              : attribute_is(j1939_.frame_format_default, frame_format_labels, "J1939PG");
    messages_[i].j1939 = j1939_pg || j1939_protocol;
  }

  // Long names, message by message: each signal looked up once in the message's renames.
  std::vector<std::unordered_map<std::string, std::string>> renames(messages_.size());
  for (const PendingLongName& p : long_names_) {
    const auto it = by_id.find(p.message_id);
    if (it == by_id.end()) continue;
    for (std::size_t i : it->second) {
      if (p.signal.empty()) {
        messages_[i].name = p.name;
      } else {
        renames[i][p.signal] = p.name;
      }
    }
  }
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (renames[i].empty()) continue;
    for (Signal& signal : messages_[i].signals) {
      if (const auto it = renames[i].find(signal.name); it != renames[i].end()) signal.name = it->second;
      if (const auto it = renames[i].find(signal.multiplexor_name); it != renames[i].end())
        signal.multiplexor_name = it->second;
    }
  }
  warn_about_shared_identifiers();
  return std::move(messages_);
}

/// "m" without a value: a switch when SG_MUL_VAL_ lines of its message name it as one (an "m"
/// that also has its own SG_MUL_VAL_ line is then a switch under another switch); otherwise it can
/// mean nothing but a plain signal, said in a warning.
void Parser::resolve_bare_indicators() {
  if (bare_indicators_.empty()) return;
  std::unordered_set<std::string> switches;  // DBC identifier and switch name
  for (const PendingMux& p : mux_values_) switches.insert(std::to_string(p.message_id) + ' ' + p.multiplexor);
  for (const BareIndicator& b : bare_indicators_) {
    Signal& signal = messages_[b.message].signals[b.signal];
    if (switches.count(std::to_string(message_ids_[b.message]) + ' ' + signal.name) != 0) {
      signal.is_multiplexor = true;
    } else if (!signal.multiplexer_value) {
      warn(b.offset,
           "multiplexer indicator 'm' of signal " + signal.name +
               " has no value and no SG_MUL_VAL_ line names the signal as a switch; read as a plain signal");
    }
  }
}

/// Messages that share a frame identifier: the later one decodes the frames, as the lookup has
/// it; each is named in a warning with the one it hides.
void Parser::warn_about_shared_identifiers() {
  std::unordered_map<std::uint32_t, std::size_t> seen;
  seen.reserve(messages_.size());
  auto describe_id = [](const Message& m) {
    char hex[16];
    const auto end = std::to_chars(hex, hex + sizeof hex, m.frame_id, 16).ptr;
    return m.name + " (" + (m.extended ? "extended " : "standard ") + "0x" + std::string(hex, end) + ")";
  };
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    const auto [it, inserted] = seen.try_emplace(messages_[i].frame_id, i);
    if (inserted) continue;
    const Message& earlier = messages_[it->second];
    warn(message_offsets_[i], "messages " + describe_id(earlier) + " and " + describe_id(messages_[i]) +
                                  " have the same frame identifier; its frames decode as " +
                                  messages_[i].name);
    it->second = i;
  }
}

}  // namespace

Database parse_dbc(std::string_view text, std::string_view source_name, const DbcReadOptions& options) {
  std::optional<LegacyTextReader> legacy;
  try {
    legacy.emplace(options.encoding);
  } catch (const std::invalid_argument& e) {
    throw DbcError(std::string(source_name) + ": " + e.what());
  }
  // A UTF-16 file is read as the UTF-8 text it holds; any other is parsed where it lies, each
  // string and name read as UTF-8 or in the legacy encoding on its own.
  const std::optional<std::string> utf16 = utf16_to_utf8(text);
  if (utf16) text = *utf16;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Parser parser(text, source_name, *legacy);
  std::vector<Message> messages = parser.parse();
  std::vector<std::string> warnings = parser.warnings();
  std::vector<std::string> renamed = make_signal_names_unique(messages, source_name);
  warnings.insert(warnings.end(), std::make_move_iterator(renamed.begin()), std::make_move_iterator(renamed.end()));
  if (legacy->legacy_count() > 0) {
    // First: it concerns the whole file, and a long list of warnings is cut when shown.
    const std::size_t n = legacy->legacy_count();
    warnings.insert(warnings.begin(),
                    std::string(source_name) + ": warning: " + std::to_string(n) +
                        (n == 1 ? " string not in UTF-8 was" : " strings not in UTF-8 were") + " read as " +
                        legacy->encoding_name());
  }
  return DbcBuilder::build(std::move(messages), std::move(warnings));
}

}  // namespace tavrel
