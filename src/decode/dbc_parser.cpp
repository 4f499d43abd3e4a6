// The DBC reader: a small tokenizer and a recursive-descent parser with one function per
// statement. Statements may come in any order; references between them (VAL_ and SG_MUL_VAL_ name
// signals of messages that may come later) are collected and resolved once the whole file is read.
// Errors name the file, line and column of the token that did not fit and say what was expected.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csv/cells.h"
#include "decode/dbc.h"
#include "decode/decimal.h"
#include "decode/text_encoding.h"

namespace tavrel {

namespace {

constexpr std::string_view INDEPENDENT_SIGNALS_MESSAGE = "VECTOR__INDEPENDENT_SIG_MSG";
constexpr std::uint32_t EXTENDED_FLAG = 0x8000'0000u;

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

bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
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
  Other,  // any other printable ASCII character; only ever skipped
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

/// Line and column (both from 1) of a byte offset; columns count characters, not bytes.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_begin = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_begin = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_begin; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;  // UTF-8 continuation bytes
  }
  return {line, column};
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

std::string describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::End:
      return "end of file";
    case TokenKind::String: {
      // The first line of the string only: an error message is one line.
      const std::string_view first_line = token.text.substr(0, token.text.find_first_of("\r\n"));
      std::string out = "string \"";
      out += abbreviate(first_line, 24);
      if (first_line.size() < token.text.size() && first_line.size() <= 24) out += "...";
      out += '"';
      return out;
    }
    case TokenKind::Identifier:
    case TokenKind::Number:
    case TokenKind::Other:
      return quoted(abbreviate(token.text, 40));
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
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) ++i;
    out += raw[i];
  }
  return out;
}

class Parser;

/// Splits the text into tokens. Blanks, line breaks and // comments separate tokens; a word
/// starting with a digit is a number unless letters follow it (the signal name 0_COUNTER).
class Lexer {
 public:
  Lexer(std::string_view text, const Parser& parser) : text_(text), parser_(parser) {}
  Token next();

 private:
  void skip_blanks(bool& line_start, bool& indented);
  std::size_t number_end(std::size_t begin) const;

  std::string_view text_;
  const Parser& parser_;
  std::size_t pos_ = 0;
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

struct PendingLongName {
  std::uint32_t message_id = 0;
  std::string signal;  // empty for a message name
  std::string name;
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view source_name)
      : text_(text), source_name_(source_name), lexer_(text, *this) {
    token_ = lexer_.next();
  }

  std::vector<Message> parse();

  [[noreturn]] void error_at(std::size_t offset, const std::string& message) const {
    const auto [line, column] = position_of(text_, offset);
    throw DbcError(std::string(source_name_) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                   ": " + message);
  }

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

  [[noreturn]] void fail(const std::string& expected) const {
    error_at(token_.offset, "expected " + expected + ", found " + describe(token_));
  }
  Token expect(TokenKind kind, std::string_view where) {
    if (!at(kind)) fail("'" + std::string(punctuation_name(kind)) + "' " + std::string(where));
    return next();
  }
  std::string_view expect_identifier(std::string_view what) {
    if (!at(TokenKind::Identifier)) fail(std::string(what));
    return next().text;
  }
  std::string expect_string(std::string_view what) {
    if (!at(TokenKind::String)) fail(std::string(what));
    return unescape(next().text);
  }
  std::uint64_t expect_unsigned(std::string_view what, std::uint64_t max);
  SignedNumber expect_number(std::string_view what);
  double to_double(const SignedNumber& number) const;
  void end_statement(std::string_view what);
  void skip_statement();
  void skip_to_statement_end();

  void parse_statement();
  void parse_ns();
  void parse_bs();
  void parse_bu();
  void parse_value_table();
  void parse_message();
  void parse_signal();
  void parse_attribute();
  void parse_signal_values();
  void parse_signal_value_type();
  void parse_mux_values();

  std::vector<Message> resolve();

  std::string_view text_;
  std::string_view source_name_;
  Lexer lexer_;
  Token token_;

  std::vector<Message> messages_;
  std::vector<std::uint32_t> message_ids_;  // the DBC identifier of each message, extended flag included
  enum class Current : std::uint8_t { None, Message, Ignored } current_ = Current::None;

  std::vector<PendingValueTable> value_tables_;
  std::vector<PendingValueType> value_types_;
  std::vector<PendingMux> mux_values_;
  std::vector<PendingLongName> long_names_;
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
    if (p >= text_.size()) parser_.error_at(begin, "unterminated string");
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
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
        parser_.error_at(begin, "unexpected character " + describe_char(text_, begin));
      }
      token.kind = TokenKind::Other;
  }
  token.text = text_.substr(begin, 1);
  pos_ = begin + 1;
  return token;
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
    if (at(TokenKind::Semicolon)) {
      next();
      return;
    }
    if (peek().line_start && at(TokenKind::Identifier) && is_keyword(peek().text)) return;
    next();
  }
}

std::vector<Message> Parser::parse() {
  while (!at(TokenKind::End)) parse_statement();
  return resolve();
}

void Parser::parse_statement() {
  if (at(TokenKind::Semicolon)) {  // a stray ';' between statements
    next();
    return;
  }
  if (!at(TokenKind::Identifier)) fail("a statement keyword");
  const std::string_view word = peek().text;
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
  } else if (word == "VAL_") {
    parse_signal_values();
  } else if (word == "SIG_VALTYPE_") {
    parse_signal_value_type();
  } else if (word == "SG_MUL_VAL_") {
    parse_mux_values();
  } else if (looks_like_keyword(word)) {
    // CM_, BA_DEF_, BA_DEF_DEF_, BA_DEF_REL_, BA_DEF_DEF_REL_, BA_REL_, BO_TX_BU_, EV_,
    // ENVVAR_DATA_, SGTYPE_, SIG_GROUP_ and any statement of a later format version.
    skip_statement();
  } else {
    fail("a statement keyword");
  }
}

// NewSymbols ::= "NS_" ":" {Keyword}
// The list runs over indented lines; it ends at the first word that starts a line unindented.
void Parser::parse_ns() {
  next();
  expect(TokenKind::Colon, "after NS_");
  while (at(TokenKind::Identifier) && (!peek().line_start || peek().indented)) {
    const std::string_view word = peek().text;
    if (word == "BS_" || word == "BU_" || word == "BO_" || word == "SG_") break;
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
  expect_identifier("value table name after VAL_TABLE_");
  while (at(TokenKind::Number) || at(TokenKind::Minus) || at(TokenKind::Plus)) {
    expect_number("value");
    expect_string("label after value");
  }
  end_statement("value table");
}

// Message ::= "BO_" Id Name ":" Size [Transmitter]
void Parser::parse_message() {
  next();
  const auto id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  const std::string_view name = expect_identifier("message name");
  expect(TokenKind::Colon, "after message name");
  const auto size = static_cast<std::uint32_t>(expect_unsigned("message size", 0xFFFF'FFFFu));
  if (at(TokenKind::Identifier) && !peek().line_start) next();  // the transmitting node
  if (name == INDEPENDENT_SIGNALS_MESSAGE) {
    // Vector's container for signals placed in no message: neither it nor its signals are messages.
    current_ = Current::Ignored;
    return;
  }
  Message message;
  message.name = std::string(name);
  message.frame_id = id & ~EXTENDED_FLAG;
  message.extended = (id & EXTENDED_FLAG) != 0;
  message.size = size;
  messages_.push_back(std::move(message));
  message_ids_.push_back(id);
  current_ = Current::Message;
}

// Signal ::= "SG_" Name [Mux] ":" StartBit "|" Length "@" ByteOrder Sign
//            "(" Factor "," Offset ")" "[" Min "|" Max "]" Unit [Receiver {"," Receiver}]
// Mux ::= "M" | "m" Value | "m" Value "M"
void Parser::parse_signal() {
  const std::size_t keyword_offset = next().offset;
  if (current_ == Current::None)
    error_at(keyword_offset, "signal outside a message: expected BO_ before SG_");
  Signal signal;
  signal.name = std::string(expect_identifier("signal name"));
  if (at(TokenKind::Identifier)) {
    const Token mux = next();
    std::string_view t = mux.text;
    bool valid = false;
    if (t == "M") {
      signal.is_multiplexor = true;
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
               "expected multiplexer indicator (M, m<n> or m<n>M) or ':', found " + describe(mux));
    expect(TokenKind::Colon, "after multiplexer indicator");
  } else {
    expect(TokenKind::Colon, "after signal name");
  }
  signal.start_bit = static_cast<std::uint16_t>(expect_unsigned("start bit", 0xFFFF));
  expect(TokenKind::Pipe, "after start bit");
  const Token length = peek();
  signal.length = static_cast<std::uint16_t>(expect_unsigned("signal length", 0xFFFF));
  if (signal.length < 1 || signal.length > 64) {
    error_at(length.offset, "expected signal length from 1 to 64, found " + describe(length));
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
  while ((at(TokenKind::Identifier) || at(TokenKind::Comma)) && !peek().line_start) next();  // receivers

  // Kept as written: the decode plan works from the digits. A number token is always a number
  // (Lexer::number_end), so nothing is left to check here.
  signal.factor = signed_text(factor.negative, factor.digits);
  signal.offset = signed_text(offset.negative, offset.digits);
  if (current_ == Current::Message) messages_.back().signals.push_back(std::move(signal));
}

// Attribute ::= "BA_" Name [Object] Value ";"
// Only the long names that replace names cut to 32 characters are used:
//   BA_ "SystemMessageLongSymbol" BO_ Id String ";"
//   BA_ "SystemSignalLongSymbol" SG_ Id Signal String ";"
void Parser::parse_attribute() {
  next();
  if (!at(TokenKind::String)) fail("attribute name after BA_");
  const std::string_view name = next().text;
  const bool message_name = name == "SystemMessageLongSymbol" && at_word("BO_");
  const bool signal_name = name == "SystemSignalLongSymbol" && at_word("SG_");
  if (!message_name && !signal_name) {
    skip_to_statement_end();  // any other attribute: nothing of it is used
    return;
  }
  next();  // BO_ or SG_
  PendingLongName pending;
  pending.message_id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  if (signal_name) pending.signal = std::string(expect_identifier("signal name"));
  pending.name = expect_string("long name string");
  end_statement("attribute");
  if (!pending.name.empty()) long_names_.push_back(std::move(pending));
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
  pending.message_id = static_cast<std::uint32_t>(
      expect_unsigned("message id or environment variable after VAL_", 0xFFFF'FFFFu));
  pending.signal = std::string(expect_identifier("signal name"));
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
  pending.message_id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  pending.signal = std::string(expect_identifier("signal name"));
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
  pending.message_id = static_cast<std::uint32_t>(expect_unsigned("message id", 0xFFFF'FFFFu));
  pending.signal = std::string(expect_identifier("signal name"));
  pending.multiplexor = std::string(expect_identifier("multiplexor name"));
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

/// Attaches what later statements say about signals to them, then replaces cut names by long ones.
/// A statement naming an identifier applies to every message with that DBC identifier; one naming
/// an unknown message or signal is dropped, as common tools do.
std::vector<Message> Parser::resolve() {
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_id;
  for (std::size_t i = 0; i < messages_.size(); ++i) by_id[message_ids_[i]].push_back(i);

  auto for_each_signal = [&](std::uint32_t id, const std::string& name, auto&& apply) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) return;
    for (std::size_t index : it->second) {
      for (Signal& signal : messages_[index].signals) {
        if (signal.name == name) apply(signal);
      }
    }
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
  for (const PendingValueTable& p : value_tables_) {
    for_each_signal(p.message_id, p.signal, [&](Signal& s) {
      ValueTable table;  // a later VAL_ for the same signal replaces the earlier one
      for (const auto& [value, label] : p.entries) {
        const auto key = table_key(value);
        if (!key) continue;
        const auto [negative, magnitude] = *key;
        if (!negative) {
          table.set(magnitude, label);
        } else if (magnitude <= std::uint64_t{1} << 63) {
          table.set(static_cast<std::int64_t>(0 - magnitude), label);
        }
      }
      s.value_table = std::move(table);
    });
  }
  for (const PendingMux& p : mux_values_) {
    for_each_signal(p.message_id, p.signal, [&](Signal& s) {
      if (s.multiplexor_name != p.multiplexor) s.mux_ranges.clear();
      s.multiplexor_name = p.multiplexor;
      s.mux_ranges.insert(s.mux_ranges.end(), p.ranges.begin(), p.ranges.end());
    });
  }
  for (const PendingLongName& p : long_names_) {
    const auto it = by_id.find(p.message_id);
    if (it == by_id.end()) continue;
    for (std::size_t index : it->second) {
      Message& message = messages_[index];
      if (p.signal.empty()) {
        message.name = p.name;
        continue;
      }
      for (Signal& signal : message.signals) {
        if (signal.name != p.signal) continue;
        for (Signal& other : message.signals) {
          if (other.multiplexor_name == p.signal) other.multiplexor_name = p.name;
        }
        signal.name = p.name;
      }
    }
  }
  return std::move(messages_);
}

}  // namespace

Database parse_dbc(std::string_view text, std::string_view source_name) {
  // Valid UTF-8 is parsed where it lies; other text is converted first.
  std::string converted;
  text = dbc_text_as_utf8(text, converted);
  Parser parser(text, source_name);
  return DbcBuilder::build(parser.parse());
}

}  // namespace tavrel
