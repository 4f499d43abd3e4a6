#include "dbc/dbc_lexer.h"

#include <algorithm>
#include <iterator>

#include "csv/cells.h"
#include "output/file_name.h"

namespace tavrel::dbc_reader {

namespace {

/// Every statement keyword of the DBC format, also those that only appear in the NS_ list.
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

/// Names are C identifiers; bytes beyond ASCII are taken into names too, since some tools write
/// names in the local script (read in the file's encoding like strings).
bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

/// Where the line holding `pos` ends: its line break, or the end of the text.
std::size_t line_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_line_break(text, pos)) ++pos;
  return pos;
}

/// Whether the line after the break at `pos` begins, after blanks, with a statement keyword (one
/// that ends in '_': "VERSION" and "FILTER" are words a comment may start a line with too).
bool next_line_starts_a_statement(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  std::size_t end = pos;
  while (end < text.size() && is_identifier_char(text[end])) ++end;
  const std::string_view word = text.substr(pos, end - pos);
  if (!is_keyword(word) || !word.ends_with('_')) return false;
  return end == text.size() || text[end] == ' ' || text[end] == '\t' || text[end] == ':' ||
         text[end] == ';' || text[end] == '\r' || text[end] == '\n';
}

/// At most `max` bytes of `s`, cut at a character boundary, "..." marking the cut.
std::string abbreviate(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::string out(s.substr(0, utf8_fit(s, max)));
  out += "...";
  return out;
}

}  // namespace

bool is_line_break(std::string_view text, std::size_t pos) {
  return text[pos] == '\n' || (text[pos] == '\r' && (pos + 1 == text.size() || text[pos + 1] != '\n'));
}

bool is_keyword(std::string_view word) {
  return std::find(std::begin(KEYWORDS), std::end(KEYWORDS), word) != std::end(KEYWORDS);
}

bool looks_like_keyword(std::string_view word) {
  if (word.empty() || word[0] < 'A' || word[0] > 'Z') return false;
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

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
  return "byte 0x" + format_hex(c, 2);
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

void Lexer::skip_blanks(bool& line_start, bool& indented) {
  line_start = pos_ == 0;
  indented = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (is_line_break(text_, pos_)) {
      line_start = true;
      indented = false;
      ++pos_;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      indented = true;
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      pos_ = line_end(text_, pos_);
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      // A licence header or a note in C style; no DBC statement holds "/*". A comment that is
      // never closed runs to the end of the file, which the parser warns about.
      const std::size_t end = text_.find("*/", pos_ + 2);
      if (end == std::string_view::npos) unclosed_comment_ = pos_;
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end + 2;
      for (; pos_ < stop; ++pos_) {
        if (is_line_break(text_, pos_)) line_start = true;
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
    // A string may span lines (comments do), but a line that begins with a statement keyword is
    // never inside one: a stray quote there (an inch mark in a comment, a unit without its closing
    // quote) would pair with a quote lines below and swallow every statement in between.
    std::size_t p = pos_ + 1;
    while (p < text_.size() && text_[p] != '"') {
      if (is_line_break(text_, p) && next_line_starts_a_statement(text_, p)) break;
      p += (text_[p] == '\\' && p + 1 < text_.size()) ? 2 : 1;
    }
    if (p >= text_.size() || text_[p] != '"') {
      // Reading goes on after the line of the opening quote, where the next statement may stand.
      const std::size_t end = line_end(text_, begin);
      token.kind = TokenKind::Unterminated;
      token.text = text_.substr(begin, end - begin);
      pos_ = end;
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
    if (is_line_break(text_, offset_)) {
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

}  // namespace tavrel::dbc_reader
