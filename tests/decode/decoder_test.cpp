/*
 * Checks how CAN payloads are turned into signal values and how raw values are matched to labels.
 * Messages are built by hand or parsed from DBC text, then planned and decoded by a local helper
 * that fills one SignalValue per signal, in the message's signal order. Bit extraction is compared
 * with a slow bit-by-bit reader over many layouts, and scaling with exact decimal results. The
 * multiplexing tests look only at which signals are marked as carried. The value table tests
 * decode nothing: they give a signal a table and look raw numbers up in it.
 */
#include "decode/decoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbc/dbc.h"

namespace tavrel {
namespace {

/// decode_frame with the message's own plan.
bool decode(const Message& m, std::span<const std::uint8_t> data, std::span<SignalValue> out) {
  // The plan is rebuilt from the same message on each call, so plan and message cannot disagree.
  // `out` needs a slot for each signal, or decoding fails.
  return decode_frame(m, plan_message(m), data, out);
}

/// The signal's bits read one at a time, the slow and obvious way: little-endian signals from the
/// start bit upward; big-endian ones from the start bit (the MSB) downward, from bit 0 of a byte
/// on to bit 7 of the next. Also gives the number of bytes the signal touches.
std::uint64_t reference_bits(const std::vector<std::uint8_t>& data, unsigned start, unsigned length,
                             bool big_endian, std::size_t& bytes_touched) {
  std::uint64_t value = 0;
  unsigned bit = start;
  bytes_touched = 0;
  for (unsigned k = 0; k < length; ++k) {
    // Counted even where the payload has already ended, so a call with empty data still gives the
    // size a layout needs. The maximum works for both byte orders: a big-endian signal at start 7
    // with length 16 reads bits 7 to 0, then 15 to 8, and gives 2.
    bytes_touched = std::max<std::size_t>(bytes_touched, bit / 8 + 1);
    // Bits past the end of the payload count as 0 here, which keeps the read inside the vector.
    const std::uint64_t b = bit / 8 < data.size() ? (data[bit / 8] >> (bit % 8)) & 1u : 0;
    if (big_endian) {
      value = (value << 1) | b;
      // From bit 0 of byte 0 this goes to 15, which is bit 7 of byte 1; inside a byte it steps
      // down by one.
      bit = bit % 8 == 0 ? bit + 15 : bit - 1;
    } else {
      value |= b << k;
      ++bit;
    }
  }
  return value;
}

// The declared size stays 64 whatever frame size is under test, so what fits is decided by the
// payload's own length. Factor and offset keep their defaults.
Message one_signal_message(unsigned start, unsigned length, bool big_endian, bool is_signed) {
  Message m;
  m.name = "M";
  m.size = 64;
  Signal s;
  s.name = "S";
  s.start_bit = static_cast<std::uint16_t>(start);
  s.length = static_cast<std::uint16_t>(length);
  s.byte_order = big_endian ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
  s.is_signed = is_signed;
  m.signals.push_back(s);
  return m;
}

// Gives eight payloads: all zeros, all ones and six random ones. The generator is taken by
// reference so that each call continues its sequence instead of repeating the same bytes.
std::vector<std::vector<std::uint8_t>> payloads(std::size_t size, std::mt19937_64& random) {
  std::vector<std::vector<std::uint8_t>> out = {std::vector<std::uint8_t>(size, 0x00),
                                                std::vector<std::uint8_t>(size, 0xFF)};
  for (int k = 0; k < 6; ++k) {
    std::vector<std::uint8_t> p(size);
    for (auto& b : p) b = static_cast<std::uint8_t>(random());
    out.push_back(p);
  }
  return out;
}

/// Checks every layout of `size`-byte frames in which a signal fits against the reference, and
/// that a payload one byte shorter than the signal needs leaves it without a value.
void check_against_reference(std::size_t size, unsigned start_step, std::uint64_t seed) {
  // A fixed seed gives the same payloads on every run, so a failing layout can be reproduced.
  std::mt19937_64 random(seed);
  std::vector<SignalValue> out(1);
  int checked = 0;
  for (const bool big_endian : {false, true}) {
    for (const bool is_signed : {false, true}) {
      for (unsigned start = 0; start < size * 8; start += start_step) {
        for (unsigned length = 1; length <= 64; ++length) {
          std::size_t needed = 0;
          // Called with no data, just to learn how many bytes the layout spans.
          reference_bits({}, start, length, big_endian, needed);
          // Skips layouts that run past the frame: a little-endian signal at start 60 with length
          // 5 reaches bit 64 and needs 9 bytes.
          if (needed > size) continue;
          const Message m = one_signal_message(start, length, big_endian, is_signed);
          for (const auto& data : payloads(size, random)) {
            SCOPED_TRACE(testing::Message() << (big_endian ? "@0" : "@1") << (is_signed ? "-" : "+")
                                            << " start " << start << " length " << length);
            std::size_t touched = 0;
            const std::uint64_t bits = reference_bits(data, start, length, big_endian, touched);
            ASSERT_TRUE(decode(m, data, out));
            ASSERT_TRUE(out[0].carried);
            // The top bit of the signal is its sign. The length is at least 1, so the shift stays
            // between 0 and 63.
            const bool negative = is_signed && (bits >> (length - 1)) != 0;
            // Signed signals are expected as int64 and unsigned ones as uint64, since the
            // comparison also tells apart which type a Number holds. For a negative value, all
            // bits from the sign bit upward are set: length 4 with bits 1010 becomes ...11111010,
            // which is -6.
            const Number expected =
                !is_signed ? Number(bits)
                : negative ? Number(static_cast<std::int64_t>(bits | (~std::uint64_t{0} << (length - 1))))
                           : Number(static_cast<std::int64_t>(bits));
            ASSERT_EQ(out[0].raw, expected);
            // Exactly the bytes the signal touches are needed.
            const std::vector<std::uint8_t> shortest(data.begin(),
                                                     data.begin() + static_cast<std::ptrdiff_t>(needed));
            ASSERT_TRUE(decode(m, shortest, out));
            ASSERT_EQ(out[0].raw, expected);
            // A signal of at least one bit touches at least one byte, so `needed - 1` is never
            // negative.
            const std::vector<std::uint8_t> shorter(data.begin(),
                                                    data.begin() + static_cast<std::ptrdiff_t>(needed - 1));
            ASSERT_FALSE(decode(m, shorter, out));
            // `out` still holds the result of the successful decode above, so this also shows that
            // a failed decode clears the flag.
            ASSERT_FALSE(out[0].carried);
            ++checked;
          }
        }
      }
    }
  }
  // Fails if the loops skipped every layout and so compared nothing.
  EXPECT_GT(checked, 0);
}

TEST(Decoder, MatchesBitByBitReferenceForEveryLayoutOfEightByteFrames) { check_against_reference(8, 1, 42); }

TEST(Decoder, MatchesBitByBitReferenceBeyondEightBytes) {
  // CAN FD layouts: signals from byte 8 on are read byte by byte.
  check_against_reference(16, 3, 7);
  // Steps 3 and 37 share no factor with 8, so the start bits still fall on all eight positions
  // within a byte. Here 14 starts are tried, from 0 to 481.
  check_against_reference(64, 37, 11);
}

// Factor and offset come as text, so 0.1 is handed over as a decimal and not as the double closest
// to it. Start bit and byte order keep their defaults, which must match the layout
// little_endian_bytes() writes.
Message scaled_message(std::string factor, std::string offset, unsigned length, bool is_signed) {
  Message m;
  m.name = "M";
  Signal s;
  s.name = "S";
  s.length = static_cast<std::uint16_t>(length);
  s.is_signed = is_signed;
  s.factor = factor;
  s.offset = offset;
  m.signals.push_back(s);
  return m;
}

// Parses the whole digit string with a single rounding, whereas computing the value in doubles
// could round at several steps.
double nearest(std::string_view exact_decimal) {
  double v = 0;
  std::from_chars(exact_decimal.data(), exact_decimal.data() + exact_decimal.size(), v);
  return v;
}

// Always gives eight bytes, lowest first, also for shorter signals: 0x800 becomes 00 08 followed
// by zeros.
std::vector<std::uint8_t> little_endian_bytes(std::uint64_t bits) {
  std::vector<std::uint8_t> data(8);
  for (int i = 0; i < 8; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return data;
}

TEST(Decoder, GivesTheDoubleNearestToTheExactDecimalResult) {
  constexpr std::uint64_t ALL = ~std::uint64_t{0};
  // `bits` is the raw pattern before sign extension. 0xFD in a signed 8-bit signal is -3, and
  // times -0.5 that gives 1.5; 0x800 in a signed 12-bit signal is -2048, and times 0.01 plus 250
  // that gives 229.52.
  struct Case {
    const char* factor;
    const char* offset;
    unsigned length;
    bool is_signed;
    std::uint64_t bits;
    Number physical;
  };
  // The type of each expected value matters as much as its size. An unsigned raw 5 with a whole
  // factor and offset is expected as int64, while 2 * 1e19 - 1e19 = 1e19 is above the int64 range
  // and is expected as uint64. A result such as -2e20 fits neither and is expected as a double.
  const Case cases[] = {
      {"0.1", "0", 8, false, 3, 0.3},
      {"0.1", "-273.1", 16, false, 2731, 0.0},
      {"0.01", "250", 12, true, 0x800, 229.52},
      {"1E-005", "0", 16, false, 12345, 0.12345},
      {"-0.5", "0", 8, true, 0xFD, 1.5},
      {"0.5", "0", 8, false, 5, 2.5},
      // Whole factor and offset give whole numbers, int64 where they fit.
      {"1", "0", 64, false, ALL, std::uint64_t{18446744073709551615u}},
      {"1", "0", 64, true, std::uint64_t{1} << 63, std::numeric_limits<std::int64_t>::min()},
      {"1", "-1", 64, false, 0, std::int64_t{-1}},
      {"1.0", "0.0", 8, false, 5, std::int64_t{5}},
      {"10", "5", 8, false, 7, std::int64_t{75}},
      {"1", "1E+3", 8, false, 1, std::int64_t{1001}},
      {"2", "0", 64, false, ALL, nearest("36893488147419103230")},  // beyond 64 bits: nearest double
      // Beyond 2^53 or beyond 10^22 the exact decimal is rounded once, correctly.
      {"0.1", "0", 64, false, ALL, nearest("1844674407370955161.5")},
      {"0.001", "0.0005", 64, true, std::uint64_t{1} << 62, nearest("4611686018427387.9045")},
      {"1e-30", "0", 8, false, 7, nearest("7e-30")},
      // Terms beyond 128 bits: worked out digit by digit.
      {"1e30", "1", 8, false, 3, nearest("3000000000000000000000000000001")},
      {"1e-10", "123456789012345678", 8, false, 5, nearest("123456789012345678.0000000005")},
      {"1e20", "-1e20", 8, false, 1, std::int64_t{0}},
      {"1e20", "-3e20", 8, false, 1, nearest("-200000000000000000000")},
      {"1e19", "-1e19", 8, false, 2, std::uint64_t{10000000000000000000u}},
  };
  std::vector<SignalValue> out(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " * " << c.factor << " + " << c.offset);
    const Message m = scaled_message(c.factor, c.offset, c.length, c.is_signed);
    ASSERT_TRUE(decode(m, little_endian_bytes(c.bits), out));
    EXPECT_EQ(out[0].physical, c.physical);
    // -0.0 compares equal to 0.0, so the check above cannot tell them apart; the sign bit can.
    if (const double* d = std::get_if<double>(&out[0].physical)) {
      EXPECT_FALSE(std::signbit(*d) && *d == 0.0) << "negative zero";
    }
  }
}

TEST(Decoder, ScalesFactorsWithTooManyDigitsInDoubleArithmetic) {
  const Message m = scaled_message("0.12345678901234567890123", "1", 8, false);
  std::vector<SignalValue> out(1);
  ASSERT_TRUE(decode(m, little_endian_bytes(2), out));
  // The expected value uses the same double operations in the same order, multiply and then add,
  // because the comparison allows no rounding difference.
  EXPECT_EQ(out[0].physical, Number(2 * 0.12345678901234567890123 + 1));
}

TEST(Decoder, ReadsFloatSignalsInEitherByteOrder) {
  // Start bit 39 is bit 7 of byte 4, the most significant bit of the big-endian signal, so that
  // signal fills bytes 4 to 7. SIG_VALTYPE_ 1 marks a 32-bit float and 2 a 64-bit double.
  const Database db = parse_dbc(R"(BO_ 1 F: 16 X
 SG_ Single : 0|32@1- (1,0) [0|0] "" X
 SG_ Motorola : 39|32@0- (0.1,2) [0|0] "" X
 SG_ Double : 64|64@1- (1,0) [0|0] "" X
SIG_VALTYPE_ 1 Single : 1;
SIG_VALTYPE_ 1 Motorola : 1;
SIG_VALTYPE_ 1 Double : 2;
)",
                                "t.dbc");
  const Message& m = db.messages()[0];
  std::vector<std::uint8_t> data(16);
  const auto single = std::bit_cast<std::uint32_t>(1.5f);
  const auto motorola = std::bit_cast<std::uint32_t>(-3.25f);
  const auto dbl = std::bit_cast<std::uint64_t>(-2.0e300);
  for (int i = 0; i < 4; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(single >> (8 * i));
  // Highest byte first: the shifts are 24, 16, 8 and 0, the reverse of the little-endian signals.
  for (int i = 0; i < 4; ++i)
    data[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(motorola >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i)
    data[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(dbl >> (8 * i));
  std::vector<SignalValue> out(3);
  ASSERT_TRUE(decode(m, data, out));
  EXPECT_EQ(out[0].raw, Number(1.5));
  EXPECT_EQ(out[0].physical, Number(1.5));
  EXPECT_EQ(out[1].raw, Number(-3.25));
  EXPECT_EQ(out[1].physical, Number(-3.25 * 0.1 + 2));
  EXPECT_EQ(out[2].physical, Number(-2.0e300));

  // Only the first signal's bytes are replaced. A NaN is still a value, so decoding succeeds, and
  // since NaN never equals itself the result is tested with isnan().
  const auto nan = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
  for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nan >> (8 * i));
  ASSERT_TRUE(decode(m, data, out));
  EXPECT_TRUE(std::isnan(std::get<double>(out[0].physical)));
}

// One flag per signal, in the order the message lists them. A failed decode gives an empty list,
// which differs from a list of all false.
std::vector<bool> carried(const Message& m, std::vector<std::uint8_t> data) {
  std::vector<SignalValue> out(m.signals.size());
  if (!decode(m, data, out)) return {};
  std::vector<bool> result;
  for (const SignalValue& v : out) result.push_back(v.carried);
  return result;
}

TEST(DecoderMultiplexing, CarriesSignalsTheMultiplexorSelects) {
  // A is listed before the multiplexor that selects it, so selection must not depend on the order
  // of the signals.
  const Database db = parse_dbc(R"(BO_ 1 Simple: 8 X
 SG_ A m1 : 8|8@1+ (1,0) [0|0] "" X
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" X
 SG_ B m2 : 8|16@1+ (1,0) [0|0] "" X
 SG_ Always : 0|4@1+ (1,0) [0|0] "" X
)",
                                "t.dbc");
  const Message& m = db.messages()[0];
  EXPECT_EQ(carried(m, {1, 0, 0}), (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(carried(m, {2, 0, 0}), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(carried(m, {9, 0, 0}), (std::vector<bool>{false, true, false, true}));
  // A selected signal beyond the payload has no value, the others keep theirs; a payload in which
  // nothing fits decodes nothing.
  EXPECT_EQ(carried(m, {1, 0}), (std::vector<bool>{true, true, false, true}));
  // Value 2 selects B, but B spans bytes 1 and 2 and the payload ends after byte 1.
  EXPECT_EQ(carried(m, {2, 0}), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(carried(m, {}), std::vector<bool>{});
}

TEST(DecoderMultiplexing, LetsEachTopLevelMultiplexorSelectItsOwnSignals) {
  // Both multiplexors share byte 0, and A1 and B1 carry the same m1 mark; only the SG_MUL_VAL_
  // lines tell which multiplexor selects which signal.
  const Database db = parse_dbc(R"(BO_ 2 Two: 8 X
 SG_ MuxA M : 0|4@1+ (1,0) [0|0] "" X
 SG_ MuxB M : 4|4@1+ (1,0) [0|0] "" X
 SG_ A1 m1 : 8|8@1+ (1,0) [0|0] "" X
 SG_ B1 m1 : 16|8@1+ (1,0) [0|0] "" X
 SG_ B2 m2 : 16|8@1+ (1,0) [0|0] "" X
SG_MUL_VAL_ 2 A1 MuxA 1-1;
SG_MUL_VAL_ 2 B1 MuxB 1-1;
SG_MUL_VAL_ 2 B2 MuxB 2-3;
)",
                                "t.dbc");
  const Message& m = db.messages()[0];
  EXPECT_EQ(carried(m, {0x01, 0, 0}), (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(carried(m, {0x10, 0, 0}), (std::vector<bool>{true, true, false, true, false}));
  // 0x31 sets MuxA to 1 and MuxB to 3: the first selects A1, and the second lies in B2's range
  // 2-3.
  EXPECT_EQ(carried(m, {0x31, 0, 0}), (std::vector<bool>{true, true, true, false, true}));
}

TEST(DecoderMultiplexing, FollowsCascadesAndRangesOfExtendedMultiplexing) {
  const Database db = parse_dbc(R"(BO_ 3 Cascade: 8 X
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" X
 SG_ Sub m1M : 8|8@1- (1,0) [0|0] "" X
 SG_ Deep m5 : 16|8@1+ (1,0) [0|0] "" X
 SG_ Direct m2 : 16|8@1+ (1,0) [0|0] "" X
 SG_ Loop1 m1 : 24|8@1+ (1,0) [0|0] "" X
 SG_ Loop2 m1 : 32|8@1+ (1,0) [0|0] "" X
 SG_ IntoLoop m1 : 40|8@1+ (1,0) [0|0] "" X
SG_MUL_VAL_ 3 Sub Mux 1-1;
SG_MUL_VAL_ 3 Deep Sub 5-6, 9-9;
SG_MUL_VAL_ 3 Loop1 Loop2 1-1;
SG_MUL_VAL_ 3 Loop2 Loop1 1-1;
SG_MUL_VAL_ 3 IntoLoop Loop1 1-1;
)",
                                "t.dbc");
  const Message& m = db.messages()[0];
  // Direct has no SG_MUL_VAL_: the message's multiplexor selects it. Signals whose chain loops,
  // or leads into a loop, are never carried.
  using B = std::vector<bool>;
  // Bytes 3 and 4 hold 1, so Loop1 and Loop2 would each select the other, and Loop1 would select
  // IntoLoop, if their values alone decided.
  EXPECT_EQ(carried(m, {2, 0, 0, 1, 1, 0}), (B{true, false, false, true, false, false, false}));
  EXPECT_EQ(carried(m, {1, 6, 0, 1, 1, 0}), (B{true, true, true, false, false, false, false}));
  EXPECT_EQ(carried(m, {1, 9, 0, 1, 1, 0}), (B{true, true, true, false, false, false, false}));
  // 7 lies in the gap between the ranges 5-6 and 9-9, so Sub is carried but Deep is not.
  EXPECT_EQ(carried(m, {1, 7, 0, 1, 1, 0}), (B{true, true, false, false, false, false, false}));
  // A negative multiplexor value selects nothing.
  EXPECT_EQ(carried(m, {1, 0xFB, 0, 1, 1, 0}), (B{true, true, false, false, false, false, false}));
  // A multiplexor that is not carried selects nothing, whatever its bits.
  EXPECT_EQ(carried(m, {2, 5, 0}), (B{true, false, false, true, false, false, false}));
}

// The payload holds the signal's one byte, so the missing result slot is the sole reason to fail.
TEST(Decoder, FailsWhenTheResultListIsTooSmall) {
  const Message m = one_signal_message(0, 8, false, false);
  std::vector<SignalValue> none;
  EXPECT_FALSE(decode(m, std::vector<std::uint8_t>{1}, none));
}

/// A value table's entry as the DBC reader hands it to the table.
ValueTable::Entry entry(std::int64_t key, std::string label) {
  return {ValueTable::Key(key), std::move(label)};
}
// Separate overloads keep the key's signedness. A plain int literal would be ambiguous between
// them, which is why callers spell out the type.
ValueTable::Entry entry(std::uint64_t key, std::string label) {
  return {ValueTable::Key(key), std::move(label)};
}

// Tables whose keys are 0..n-1 are looked up by index: the same answers as any other table,
// whichever order the keys came in, and also with a key outside the run.
TEST(ValueTableLookup, DenseTablesAnswerLikeAnyOther) {
  Signal s;
  // Captures the signal by reference, so it looks in whichever table was assigned last.
  const auto label = [&s](const Number& raw) -> std::string {
    const std::string* found = find_label(s, raw);
    return found == nullptr ? "(none)" : *found;
  };
  for (const bool outside_the_run : {false, true}) {
    SCOPED_TRACE(outside_the_run);
    // The keys are out of order and mix signed and unsigned types, yet together they form the run
    // 0 to 2.
    std::vector<ValueTable::Entry> entries = {entry(std::int64_t{2}, "two"), entry(std::uint64_t{0}, "zero"),
                                              entry(std::int64_t{1}, "one")};
    // With it the keys are no longer 0..n-1.
    if (outside_the_run) entries.push_back(entry(std::int64_t{-5}, "minus five"));
    s.value_table = ValueTable(std::move(entries));
    EXPECT_EQ(label(std::int64_t{0}), "zero");
    EXPECT_EQ(label(std::uint64_t{2}), "two");
    EXPECT_EQ(label(1.9), "one");
    EXPECT_EQ(label(std::int64_t{-1}), "(none)");
    // 3 is the first index past the run; the negative and extreme values around it must not be
    // taken for an index either.
    EXPECT_EQ(label(std::int64_t{3}), "(none)");
    EXPECT_EQ(label(std::numeric_limits<std::uint64_t>::max()), "(none)");
    EXPECT_EQ(label(std::numeric_limits<std::int64_t>::min()), "(none)");
  }
  // The signal still holds the table from the loop's second pass, the one with the extra key.
  EXPECT_EQ(label(std::int64_t{-5}), "minus five");
}

TEST(ValueTableLookup, UsesTheRawValueTruncatingFloatsAndGuardingNonNumbers) {
  Signal s;
  // -1 and the largest uint64 have the same 64 bits, so both being keys shows that a lookup has to
  // take signedness into account.
  s.value_table = ValueTable({entry(std::int64_t{-1}, "minus one"), entry(std::int64_t{0}, "zero"),
                              entry(std::int64_t{2}, "two"), entry(std::int64_t{1} << 40, "2^40"),
                              entry(std::numeric_limits<std::uint64_t>::max(), "all ones"),
                              entry(std::numeric_limits<std::int64_t>::min(), "min")});
  struct Case {
    Number raw;
    const char* label;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Doubles are cut toward zero, so -0.5 finds 0 and -1.9 finds -1. 18446744073709549568 is the
  // largest double below 2^64: it fits uint64 but is no key. 2^64 itself, 1e300, the infinities
  // and NaN fit no 64-bit integer, and converting them would be undefined, so they must find
  // nothing.
  const Case cases[] = {
      {std::int64_t{-1}, "minus one"},
      {std::uint64_t{0xFFFFFFFFFFFFFFFFu},
       "all ones"},  // not -1: a negative key never matches an unsigned value
      {std::uint64_t{0xFFFFFFFFFFFFu}, nullptr},
      {std::uint64_t{2}, "two"},
      {std::int64_t{1} << 40, "2^40"},
      {std::int64_t{3}, nullptr},
      {std::numeric_limits<std::int64_t>::min(), "min"},
      {2.7, "two"},
      {-0.5, "zero"},
      {-1.9, "minus one"},
      {1099511627776.5, "2^40"},
      {18446744073709549568.0, nullptr},
      {-9223372036854775808.0, "min"},
      {1e300, nullptr},
      {-1e300, nullptr},
      {18446744073709551616.0, nullptr},
      {inf, nullptr},
      {-inf, nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    const std::string* label = find_label(s, c.raw);
    if (c.label == nullptr) {
      // The label is streamed only when the check fails, which is when the pointer is not null.
      EXPECT_EQ(label, nullptr) << *label;
    } else {
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(*label, c.label);
    }
  }
  // A signal without a value table has no label for any raw value, here 0.
  EXPECT_EQ(find_label(Signal{}, Number(std::int64_t{0})), nullptr);
}

}  // namespace
}  // namespace tavrel
