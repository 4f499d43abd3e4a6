#include "dbc/text_encoding.h"

#include <iconv.h>  // glibc's converters: every code page a DBC tool may have written in

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace tavrel {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";                    // U+FFFD
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(std::intptr_t{-1});  // iconv_open failed

/// Code points of bytes 0x80 to 0x9F in Windows-1252; the undefined ones keep their C1 value.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// Whether a file without a byte-order mark is UTF-16, and if so whether little-endian. Of its
/// first pairs of bytes, at least half must be an ASCII character (a zero byte beside a printable
/// one or a line break) with the zero on one side, four times as many as with the zero on the other
/// side (CJK characters such as U+4E00 have a zero byte too), and none may be two zero bytes. Text
/// in an 8-bit encoding has no zero bytes; a frame log or other binary file has runs of them.
std::optional<bool> utf16_without_mark(std::string_view bytes) {
  constexpr std::size_t PAIRS = 512;
  const std::size_t pairs = std::min(bytes.size() / 2, PAIRS);
  if (pairs < 2) return std::nullopt;
  const auto is_ascii_char = [](unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
  };
  std::size_t little = 0;
  std::size_t big = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    if (first == 0 && second == 0) return std::nullopt;
    if (second == 0 && is_ascii_char(first)) ++little;
    if (first == 0 && is_ascii_char(second)) ++big;
  }
  if (2 * little >= pairs && little > 4 * big) return true;
  if (2 * big >= pairs && big > 4 * little) return false;
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07u, min = 0x10000;
    } else {
      return false;  // a continuation byte first, 0xC0/0xC1 (always overlong) or 0xF5 and above
    }
    if (static_cast<std::size_t>(end - p) <= n) return false;
    for (std::size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

std::string cp1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else if (b < 0xA0) {
      append_utf8(out, CP1252_HIGH[b - 0x80]);
    } else {
      append_utf8(out, b);  // 0xA0 to 0xFF are the Latin-1 code points of the same value
    }
  }
  return out;
}

namespace {

/// Converts `bytes` with `cd` to UTF-8 onto `out`; a byte sequence the encoding does not define,
/// or an incomplete one at the end, becomes U+FFFD and the conversion goes on `unit` bytes later.
void convert(iconv_t cd, std::string_view bytes, std::size_t unit, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  char* in = const_cast<char*>(bytes.data());     // iconv's signature; it never writes the input
  std::size_t in_left = bytes.size();
  char buffer[1024];
  while (in_left > 0) {
    char* next = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(cd, &in, &in_left, &next, &room);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    out += REPLACEMENT;  // EILSEQ or EINVAL: skip one unit
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* next = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &next, &room);  // close any shift sequence
  out.append(buffer, static_cast<std::size_t>(next - buffer));
}

}  // namespace

bool is_known_encoding(const std::string& name) {
  if (name.empty()) return false;
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == NO_CONVERTER) return false;
  iconv_close(cd);
  return true;
}

std::optional<std::string> utf16_to_utf8(std::string_view bytes) {
  bool little = bytes.starts_with("\xFF\xFE");
  if (little || bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
  } else if (const auto order = utf16_without_mark(bytes)) {
    little = *order;
  } else {
    return std::nullopt;
  }
  const iconv_t cd = iconv_open("UTF-8", little ? "UTF-16LE" : "UTF-16BE");
  if (cd == NO_CONVERTER) throw std::runtime_error("UTF-16 conversion is not available");
  std::string out;
  out.reserve(bytes.size());
  convert(cd, bytes, 2, out);
  iconv_close(cd);
  return out;
}

LegacyTextReader::LegacyTextReader(const std::string& encoding) : name_(encoding) {
  if (encoding.empty()) {
    name_ = "Windows-1252";
    return;
  }
  const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == NO_CONVERTER) throw std::invalid_argument("unknown text encoding '" + encoding + "'");
  converter_ = cd;
  // UTF-8 named as the file's encoding is how every file is read anyway.
  std::string plain;
  for (const char c : encoding) {
    if (c != '-' && c != '_') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  named_ = plain != "utf8";
}

LegacyTextReader::~LegacyTextReader() {
  if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
}

void LegacyTextReader::append_utf8(std::string_view bytes, std::string& out) {
  if (reads_as_is(bytes)) {
    out += bytes;
    return;
  }
  ++legacy_count_;
  if (converter_ == nullptr) {
    out += cp1252_to_utf8(bytes);
  } else {
    convert(static_cast<iconv_t>(converter_), bytes, 1, out);
  }
}

}  // namespace tavrel
