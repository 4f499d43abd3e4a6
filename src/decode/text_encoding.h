#pragma once

// Text encodings of DBC files. Tools write DBC files in UTF-8 or in the Windows code page; the
// model holds UTF-8 only, so names, units and labels always reach the tables as valid UTF-8.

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

/// The text of a DBC file as UTF-8: a UTF-8 byte-order mark is dropped; valid UTF-8 is kept where
/// it lies (the view returned points into `bytes`); anything else is read as Windows-1252 into
/// `converted`, which the view returned then points into.
std::string_view dbc_text_as_utf8(std::string_view bytes, std::string& converted);

}  // namespace tavrel
