/*
 * Turns decimal text into digits and a power of ten, and scales raw integers on those digits so
 * that rounding is left to the last step. Text goes through read_decimal into parse_decimal, which
 * gives either a 64-bit mantissa with a bounded exponent or a value marked inexact. multiply_add
 * takes two such values, adds or subtracts them digit by digit, and ends in whole_number or
 * decimal_to_double. Nothing is kept between calls.
 */
#include "dbc/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace tavrel {

namespace {

constexpr std::int64_t INT64_MAX_ = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_ = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t UINT64_MAX_ = std::numeric_limits<std::uint64_t>::max();

/// Mantissas of factor and offset hold at most this many significant digits exactly.
constexpr std::size_t MAX_MANTISSA_DIGITS = 19;
/// Decimal exponents beyond this are no scaling anyone means; such signals are scaled in doubles.
constexpr std::int64_t MAX_EXPONENT = 400;
/// Digits of the exact sum in the wide path: a 39-digit product, an offset of 19 digits, and up
/// to 2 * MAX_EXPONENT digits between their positions.
constexpr std::size_t MAX_WIDE_DIGITS = 40 + 2 * MAX_EXPONENT + 2;

}  // namespace

DecimalDigits read_decimal(std::string_view text) {
  DecimalDigits d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  std::int64_t exponent = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) d.digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, --exponent) d.digits += text[i];
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool minus = i < text.size() && text[i] == '-';
    // from_chars takes no leading plus, so the sign is stepped over here and applied to `exponent`
    // below.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::int64_t e = 0;
    // An exponent with no digits, or one too large for int64, ends up unreadable and counts as 0.
    if (std::from_chars(text.data() + i, text.data() + text.size(), e).ec != std::errc{}) {
      d.readable = false;
      e = 0;
    }
    constexpr std::int64_t LIMIT = 1'000'000;
    d.absurd_exponent = e > LIMIT;
    // The cap keeps the sum with the fraction's digit count far from overflow.
    e = std::min(e, LIMIT + 1);
    exponent += minus ? -e : e;
  }
  // For all zeros find_first_not_of gives npos, and the min turns that into erasing the whole
  // string.
  d.digits.erase(0, std::min(d.digits.find_first_not_of('0'), d.digits.size()));
  if (d.digits.empty()) {
    d.negative = false;
    return d;
  }
  // Each zero dropped moves into the exponent, so equal values get equal digits: "-12.50" is first
  // 1250 with exponent -2, then 125 with exponent -1.
  while (d.digits.back() == '0') {
    d.digits.pop_back();
    ++exponent;
  }
  d.exponent = exponent;
  return d;
}

std::optional<double> nearest_double(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double value = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // `end` falls short of `last` when anything follows the number, so "1.5x" gives nothing.
  if (end != last || ec == std::errc::invalid_argument) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: too large unless the exponent is negative.
    const std::size_t e = text.find_first_of("eE");
    value = e != std::string_view::npos && text.substr(e + 1).starts_with('-') ? 0.0 : HUGE_VAL;
  }
  return negative ? -value : value;
}

Decimal parse_decimal(std::string_view text) {
  const DecimalDigits d = read_decimal(text);
  if (!d.readable || d.absurd_exponent) return Decimal{.exact = false};
  if (d.digits.empty()) return Decimal{};  // zero, whatever its spelling or sign
  // Nineteen digits stay below 10^19 and so fit uint64, which is why the from_chars result below
  // needs no check. The exponent bound also keeps the fixed buffers of multiply_add large enough.
  if (d.digits.size() > MAX_MANTISSA_DIGITS || d.exponent > MAX_EXPONENT || d.exponent < -MAX_EXPONENT) {
    return Decimal{.exact = false};
  }
  Decimal value;
  value.negative = d.negative;
  value.exponent = static_cast<std::int32_t>(d.exponent);
  std::from_chars(d.digits.data(), d.digits.data() + d.digits.size(), value.mantissa);
  return value;
}

// Works on sign and mantissa alone; `d.exponent` is not read, so `power` must already account for
// it.
std::optional<std::int64_t> scaled(const Decimal& d, std::int64_t power) {
  if (d.mantissa == 0) return 0;
  // A mantissa of at least 1 times 10^20 is past int64 anyway, and up to 19 the product stays
  // below 2^128.
  if (power > 19) return std::nullopt;
  UInt128 v = d.mantissa;
  for (std::int64_t k = 0; k < power; ++k) v *= 10;
  if (v > static_cast<UInt128>(INT64_MAX_)) return std::nullopt;
  const auto m = static_cast<std::int64_t>(v);
  return d.negative ? -m : m;
}

Number whole_number(Int128 n) noexcept {
  // Order matters: int64 is tried first, so uint64 is used only from 2^63 up. A negative number
  // below the int64 range becomes a double.
  if (n >= INT64_MIN_ && n <= INT64_MAX_) return static_cast<std::int64_t>(n);
  if (n > 0 && n <= static_cast<Int128>(UINT64_MAX_)) return static_cast<std::uint64_t>(n);
  return static_cast<double>(n);  // beyond 64 bits: the nearest double
}

namespace {

// Writes no terminator and returns the end. The do loop gives "0" for zero; 40 characters hold the
// 39 digits of the largest UInt128.
char* write_digits(char* p, UInt128 v) noexcept {
  char tmp[40];
  std::size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

/// The double nearest to (-1)^negative * digits * 10^exponent; from_chars rounds correctly.
double decimal_to_double(bool negative, const char* digits, std::size_t count,
                         std::int64_t exponent) noexcept {
  char text[MAX_WIDE_DIGITS + 32];
  char* p = text;
  std::memcpy(p, digits, count);
  p += count;
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, exponent).ptr;
  double value = 0.0;
  if (std::from_chars(text, p, value).ec == std::errc::result_out_of_range) {
    // from_chars leaves `value` alone here, so the place of the leading digit decides: 125 with
    // exponent 400 gives 403 and infinity, 1 with exponent -400 gives -399 and zero.
    value = static_cast<std::int64_t>(count) + exponent > 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace

double decimal_to_double(Int128 n, std::int64_t exponent) noexcept {
  char digits[40];
  // Adding 1 before negating avoids overflow at the lowest Int128: -5 becomes 4, then 5.
  const char* end =
      write_digits(digits, n < 0 ? static_cast<UInt128>(-(n + 1)) + 1 : static_cast<UInt128>(n));
  return decimal_to_double(n < 0, digits, static_cast<std::size_t>(end - digits), exponent);
}

// Example: raw 15, factor 0.1 and offset -40 (mantissa 4, exponent 1) give 15 and 4, aligned at
// exponent -1 as 15 and 400. The signs differ, so 400 - 15 = 385 with the offset's sign, hence
// -38.5. `exact` is not read here: an inexact Decimal from parse_decimal has mantissa 0 and would
// count as zero.
Number multiply_add(Int128 raw, const Decimal& factor, const Decimal& offset, bool whole) noexcept {
  const bool raw_negative = raw < 0;
  const UInt128 magnitude = raw_negative ? static_cast<UInt128>(-(raw + 1)) + 1 : static_cast<UInt128>(raw);
  const UInt128 product = magnitude * factor.mantissa;  // < 2^64 * 10^19 < 2^128
  const bool product_negative = (raw_negative != factor.negative) && product != 0;

  char a[MAX_WIDE_DIGITS];
  char b[MAX_WIDE_DIGITS];
  std::size_t la = static_cast<std::size_t>(write_digits(a, product) - a);
  std::size_t lb = static_cast<std::size_t>(write_digits(b, offset.mantissa) - b);
  // A zero term takes the other's exponent, so that no zeros are appended for nothing.
  std::int64_t ea = factor.exponent;
  std::int64_t eb = offset.exponent;
  if (product == 0) ea = eb;
  if (offset.mantissa == 0) eb = ea;
  const std::int64_t exponent = std::min(ea, eb);
  // Align both to the smaller exponent by appending zeros.
  std::memset(a + la, '0', static_cast<std::size_t>(ea - exponent));
  la += static_cast<std::size_t>(ea - exponent);
  std::memset(b + lb, '0', static_cast<std::size_t>(eb - exponent));
  lb += static_cast<std::size_t>(eb - exponent);

  // Sum of the magnitudes, or difference when the signs differ, right-aligned.
  const bool b_negative = offset.negative && offset.mantissa != 0;
  // One place more than the longer term leaves room for a final carry; if unused, it is a leading
  // zero and is skipped below.
  const std::size_t n = std::max(la, lb) + 1;
  char r[MAX_WIDE_DIGITS + 1];
  // Digit `k` counted from the right, or 0 past the term's top digit.
  auto digit = [](const char* s, std::size_t len, std::size_t k) {
    return k < len ? s[len - 1 - k] - '0' : 0;
  };
  bool negative = product_negative;
  if (product_negative == b_negative) {
    int carry = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const int d = digit(a, la, k) + digit(b, lb, k) + carry;
      r[n - 1 - k] = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
  } else {
    // Subtract the smaller magnitude from the larger.
    const char* big = a;
    std::size_t lbig = la;
    const char* small = b;
    std::size_t lsmall = lb;
    // Without leading zeros the longer term is the larger, and at equal length memcmp orders
    // digits as numbers. Taking the smaller from the larger leaves no borrow at the end.
    bool a_smaller = la < lb;
    if (la == lb) a_smaller = std::memcmp(a, b, la) < 0;
    if (a_smaller) {
      std::swap(big, small);
      std::swap(lbig, lsmall);
      negative = b_negative;
    }
    int borrow = 0;
    for (std::size_t k = 0; k < n; ++k) {
      int d = digit(big, lbig, k) - digit(small, lsmall, k) - borrow;
      borrow = d < 0 ? 1 : 0;
      if (d < 0) d += 10;
      r[n - 1 - k] = static_cast<char>('0' + d);
    }
  }
  std::size_t first = 0;
  while (first + 1 < n && r[first] == '0') ++first;
  const char* digits = r + first;
  const std::size_t count = n - first;
  // Terms that cancel give a plain zero without sign, in the type that `whole` asks for.
  if (count == 1 && digits[0] == '0') return whole ? Number(std::int64_t{0}) : Number(0.0);

  // `whole` requires an exponent of 0 or more, since it becomes a count of zeros: 5 with exponent
  // 3 is written as 5000. Twenty digits can still exceed uint64; from_chars then fails and the
  // double below is used.
  if (whole && count + static_cast<std::size_t>(exponent) <= 20) {
    char text[24];
    std::memcpy(text, digits, count);
    std::memset(text + count, '0', static_cast<std::size_t>(exponent));
    std::uint64_t v = 0;
    if (std::from_chars(text, text + count + static_cast<std::size_t>(exponent), v).ec == std::errc{}) {
      return whole_number(negative ? -static_cast<Int128>(v) : static_cast<Int128>(v));
    }
  }
  return decimal_to_double(negative, digits, count, exponent);
}

}  // namespace tavrel
