/*
 * Checks decimal text at three levels of strictness: split into sign, digit string and power of
 * ten; packed into a 64-bit mantissa with an exactness flag; and rounded to a double. The first
 * two tests walk tables of cases, the last calls the conversion directly. The tests share no
 * state.
 */
#include "dbc/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {
namespace {

// Every spelling of a number comes down to its significant digits and one power of ten.
TEST(Decimal, ReadsSignDigitsAndPowerOfTenFromEverySpelling) {
  struct Case {
    std::string_view text;
    bool negative;
    std::string digits;
    std::int64_t exponent;
    // These defaults let ordinary rows stop after the exponent; a row sets `absurd` only by
    // spelling out `readable` too.
    bool readable = true;
    bool absurd = false;
  };
  // Zeros at either end are dropped and the exponent makes up for it: "-40.50" is 4050 with
  // exponent -2, then 405 with -1.
  const Case cases[] = {
      {"0.25", false, "25", -2},
      {"-40.50", true, "405", -1},
      {"+3e2", false, "3", 2},
      {"1E-005", false, "1", -5},
      {"1200", false, "12", 2},
      {"007.0100", false, "701", -2},
      {".5", false, "5", -1},
      {"-0.000", false, "", 0},  // zero has no sign
      {"0e99", false, "", 0},
      {"1e", false, "1", 0, false},
      {"1e2000000", false, "1", 1'000'001, true, true},
      {"0e-2000000", false, "", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DecimalDigits d = read_decimal(c.text);
    EXPECT_EQ(d.negative, c.negative);
    EXPECT_EQ(d.digits, c.digits);
    EXPECT_EQ(d.exponent, c.exponent);
    EXPECT_EQ(d.readable, c.readable);
    EXPECT_EQ(d.absurd_exponent, c.absurd);
  }
}

TEST(Decimal, HoldsUpToNineteenDigitsAndSaneExponentsExactly) {
  struct Case {
    std::string_view text;
    bool exact;
    bool negative;
    std::uint64_t mantissa;
    std::int32_t exponent;
  };
  // Trailing zeros don't count towards the nineteen digits: 12345678901234567890 has twenty but
  // fits as 1234567890123456789 with exponent 1, while the same number ending in 891 does not.
  const Case cases[] = {
      {"-0.0625", true, true, 625, -4},
      {"9999999999999999999", true, false, 9999999999999999999u, 0},
      {"1e400", true, false, 1, 400},
      {"1e-400", true, false, 1, -400},
      {"0e2000000", false, false, 0, 0},  // an absurd exponent is never meant, even on zero
      {"0e-300000", true, false, 0, 0},
      {"12345678901234567890", true, false, 1234567890123456789u, 1},
      {"12345678901234567891", false, false, 0, 0},
      {"1e401", false, false, 0, 0},
      {"1e-401", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decimal d = parse_decimal(c.text);
    EXPECT_EQ(d.exact, c.exact);
    // For inexact rows the remaining columns are mere fillers, so only the flag is checked.
    if (!c.exact) continue;
    EXPECT_EQ(d.negative, c.negative);
    EXPECT_EQ(d.mantissa, c.mantissa);
    EXPECT_EQ(d.exponent, c.exponent);
  }
}

TEST(Decimal, GivesTheNearestDoubleAndSaturatesBeyondItsRange) {
  EXPECT_EQ(nearest_double("0.1"), 0.1);
  EXPECT_EQ(nearest_double("-40.5"), -40.5);
  EXPECT_EQ(nearest_double("+1E-005"), 1e-5);
  // 1e400 is exact as a Decimal yet far above the largest double, about 1.8e308, so infinity is
  // expected.
  EXPECT_EQ(nearest_double("1e400"), HUGE_VAL);
  EXPECT_EQ(nearest_double("-1e400"), -HUGE_VAL);
  EXPECT_EQ(nearest_double("1e-400"), 0.0);
  // A valid prefix is not enough; trailing text rejects the whole input.
  EXPECT_EQ(nearest_double("1.5x"), std::nullopt);
  EXPECT_EQ(nearest_double("x"), std::nullopt);
}

}  // namespace
}  // namespace tavrel
