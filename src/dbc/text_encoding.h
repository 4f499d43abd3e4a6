#pragma once

// Text encodings of DBC files. Tools write DBC files in UTF-8, in the Windows code page of the
// machine they ran on (Windows-1252 in the West, CP949 in Korea, ...) and now and then in UTF-16;
// files edited by several tools mix them string by string. The model holds UTF-8 only, so names,
// units and labels always reach the tables as valid UTF-8.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points above
/// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

/// Windows-1252 to UTF-8. Every byte maps to a character: the five bytes the code page leaves
/// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control characters of the same value,
/// as ISO-8859-1 reads them.
std::string cp1252_to_utf8(std::string_view bytes);

/// True when iconv can read text in the encoding `name` ("cp949", "euc-kr", "latin1", ...).
bool is_known_encoding(const std::string& name);

/// The text of a UTF-16 file (little- or big-endian) as UTF-8, without its byte-order mark; nothing
/// when the file is no UTF-16. A file without the mark is taken as UTF-16 when its start reads as
/// text of that form: a DBC is mostly ASCII, whose characters in UTF-16 are a zero byte and a
/// printable one, on the same side of each pair nearly throughout. Units that are no character (an
/// unpaired surrogate, an odd last byte) become U+FFFD.
std::optional<std::string> utf16_to_utf8(std::string_view bytes);

/// Reads the strings of one file as UTF-8, string by string: valid UTF-8 stays as it is; anything
/// else is read in the file's legacy encoding and counted. An encoding the user names is the file's
/// own: then every string beyond ASCII is read in it and counted, valid UTF-8 or not (a CP949 label
/// may happen to be valid UTF-8 too). Bytes that the legacy encoding does not define become U+FFFD.
class LegacyTextReader {
 public:
  /// `encoding` is an iconv name, named by the user; empty means Windows-1252 for what is not
  /// UTF-8. Throws std::invalid_argument when iconv does not know the name.
  explicit LegacyTextReader(const std::string& encoding = {});
  LegacyTextReader(const LegacyTextReader&) = delete;
  LegacyTextReader& operator=(const LegacyTextReader&) = delete;
  ~LegacyTextReader();

  /// `text` made UTF-8 in place (left as it is when it already is).
  void make_utf8(std::string& text) {
    if (!reads_as_is(text)) text = to_utf8(text);
  }

  /// `bytes` as UTF-8, appended to `out`.
  void append_utf8(std::string_view bytes, std::string& out);
  std::string to_utf8(std::string_view bytes) {
    std::string out;
    append_utf8(bytes, out);
    return out;
  }

  /// Like to_utf8, without counting: for quoting a text in a message.
  std::string quote_utf8(std::string_view bytes) {
    const std::size_t count = legacy_count_;
    std::string out = to_utf8(bytes);
    legacy_count_ = count;
    return out;
  }

  /// How many strings were not UTF-8 and were read in the legacy encoding.
  std::size_t legacy_count() const { return legacy_count_; }
  /// The legacy encoding's name for messages: "Windows-1252" or the name given.
  const std::string& encoding_name() const { return name_; }

 private:
  /// Whether `bytes` are taken as they are: ASCII, or valid UTF-8 when no encoding was named.
  bool reads_as_is(std::string_view bytes) const {
    return named_ ? std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; })
                  : is_valid_utf8(bytes);
  }

  std::string name_;
  void* converter_ = nullptr;  // iconv_t of a named encoding; none for the built-in Windows-1252
  bool named_ = false;         // every string beyond ASCII is read in the named encoding
  std::size_t legacy_count_ = 0;
};

}  // namespace tavrel
