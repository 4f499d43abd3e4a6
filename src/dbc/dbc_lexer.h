#pragma once

// The DBC lexer: DBC text cut into tokens, the words and characters of the format, and the line
// and column of a byte offset for messages. The statements that read the tokens are in
// dbc_statements.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dbc/text_encoding.h"

namespace tavrel::dbc_reader {

/// Whether `word` is a statement keyword of the DBC format (those of the NS_ list included). A
/// statement that is skipped ends at its ';' or, when that is missing, before the next of these
/// words that starts a line.
bool is_keyword(std::string_view word);
/// Words shaped like statement keywords (upper case, digits, '_'): statements of this form that the
/// reader does not know are skipped; any other word at the start of a statement is an error.
bool looks_like_keyword(std::string_view word);
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
/// Whether a line ends at `pos`: LF, or a CR without an LF after it (files saved with CR line ends
/// read like any other). The CR of CR LF is a blank before the LF.
bool is_line_break(std::string_view text, std::size_t pos);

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

/// The text of a punctuation token ("(" for LParen); empty for the others.
std::string_view punctuation_name(TokenKind kind);
/// `text` in single quotes.
std::string quoted(std::string_view text);
/// A character for an error message: printable ASCII as is, a UTF-8 sequence whole, other bytes
/// in hexadecimal.
std::string describe_char(std::string_view text, std::size_t offset);
/// A token for a message, its text as UTF-8 (read like the file's strings).
std::string describe(const Token& token, LegacyTextReader& legacy);
/// Undoes the escapes of a DBC string: \" and \\; any other backslash stays as it is.
std::string unescape(std::string_view raw);

/// Splits the text into tokens. Blanks, line breaks, // comments and /* */ comments separate
/// tokens; a word starting with a digit is a number unless letters follow it (the signal name
/// 0_COUNTER). Never fails: a character no statement can hold is an Invalid token, and the parser
/// reports it where it stands.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  Token next();
  /// Where a "/*" stands that is never closed, hiding the rest of the file; npos if none.
  std::size_t unclosed_comment() const { return unclosed_comment_; }

 private:
  void skip_blanks(bool& line_start, bool& indented);
  std::size_t number_end(std::size_t begin) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t unclosed_comment_ = std::string_view::npos;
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

}  // namespace tavrel::dbc_reader
