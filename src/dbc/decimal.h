#pragma once

// Exact decimal arithmetic. A DBC writes factors, offsets and value-table keys as decimal text;
// scaling works from those digits so that raw * factor + offset comes out as the exact decimal
// result (or the double nearest to it), never as the sum of two already rounded doubles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrel {

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

/// A decoded number: a whole number (signed, or unsigned where it exceeds the int64 range) or a
/// real number.
using Number = std::variant<std::int64_t, std::uint64_t, double>;

/// Decimal text as written ("-12.50", "1E-005", "+3e2", ".5"): its sign, its significant digits
/// and a power of ten.
struct DecimalDigits {
  bool negative = false;
  std::string digits;         ///< no leading or trailing zeros; empty for zero, whatever its spelling
  std::int64_t exponent = 0;  ///< the value is digits * 10^exponent
  bool readable = true;       ///< false: the exponent is not a number
  /// The written exponent is beyond ±10^6: no number anyone means, unless zero. `exponent` is then
  /// worked out from ±(10^6 + 1), which is as far off for every use.
  bool absurd_exponent = false;
};

/// Reads decimal text: an optional sign, digits with an optional fraction, an optional exponent.
/// Reading stops at the first character that does not fit.
DecimalDigits read_decimal(std::string_view text);

/// The double nearest to decimal text (with optional sign); ±HUGE_VAL beyond the range of a
/// double, zero below it. Nothing when the text is not a number through to its end.
std::optional<double> nearest_double(std::string_view text);

/// A decimal number in one machine word: (-1)^negative * mantissa * 10^exponent. Not `exact` when
/// the number has more than 19 significant digits or its exponent is beyond ±400, no scaling
/// anyone means: such numbers are then used as doubles.
struct Decimal {
  bool negative = false;
  std::uint64_t mantissa = 0;
  std::int32_t exponent = 0;
  bool exact = true;
};

/// The Decimal of decimal text.
Decimal parse_decimal(std::string_view text);

/// `value` * 10^power as int64 (power from 0), or nothing when that exceeds the int64 range.
std::optional<std::int64_t> scaled(const Decimal& value, std::int64_t power);

/// A whole number as int64 where it fits, as uint64 above that, else the nearest double.
Number whole_number(Int128 n) noexcept;

/// The double nearest to n * 10^exponent.
double decimal_to_double(Int128 n, std::int64_t exponent) noexcept;

/// raw * factor + offset exactly in decimal digits, for terms too large for 128 bits: a whole
/// number when `whole` and it fits 64 bits, else the nearest double.
Number multiply_add(Int128 raw, const Decimal& factor, const Decimal& offset, bool whole) noexcept;

}  // namespace tavrel
