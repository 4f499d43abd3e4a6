/*
 * Runs short logs of frames through decode_messages against one small database and checks both
 * results, the table of series and the printed count line. The local decode() gathers the two in a
 * Decoded, and times() and column() copy parts of the table out as plain vectors to compare.
 * Expected labels come from label_of, which looks in the same static database, so a label matches
 * only if it is the very same string object. Numbers are compared exactly, without a tolerance,
 * and by their type as well as their value.
 */
#include "decode/decode_messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/console_report.h"
#include "dbc/dbc.h"
#include "test_support.h"

namespace tavrel {
namespace {

using test::frame;

// Parsed once and kept until the program ends, because series, columns and label values point into
// it. The messages stand in an order that is not that of their identifiers (Empty, 100, comes
// last), so a result sorted by identifier would show. Speed needs bytes 0 and 1, State byte 2 and
// Temp byte 3, which the tests with short frames rely on.
const Database& fixture() {
  static const Database db = parse_dbc(R"(
BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] "km/h" Dash
 SG_ State : 16|8@1+ (1,0) [0|255] "" Dash
 SG_ Temp : 24|8@1- (1,-40) [0|0] "degC" Dash
BO_ 512 Gear: 2 ECU
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" Dash
 SG_ G1 m1 : 8|8@1+ (1,0) [0|0] "" Dash
 SG_ G2 m2 : 8|8@1+ (1,0) [0|0] "" Dash
BO_ 1024 Unused: 8 ECU
 SG_ X : 0|8@1+ (1,0) [0|0] "" Dash
BO_ 768 Float: 4 ECU
 SG_ V : 0|32@1- (1,0) [0|0] "" Dash
BO_ 100 Empty: 0 ECU
SIG_VALTYPE_ 768 V : 1;
VAL_ 256 State 0 "Off" 1 "On";
VAL_ 256 Speed 65535 "Invalid";
VAL_ 768 V 2 "Two" 0 "Zero" -1 "MinusOne";
)",
                                       "fixture.dbc");
  return db;
}

// V is little-endian from bit 0, so the lowest byte of the float goes first: 5.5f is 0x40B00000
// and is sent as 00 00 B0 40.
CANMessage float_frame(std::uint64_t timestamp_us, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return frame(timestamp_us, 768,
               {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
}

// Gives a pointer into the fixture and not a copy, since a DecodedValue that holds a label
// compares by address. A message or signal name that matches nothing gives null.
const std::string* label_of(std::string_view message, std::string_view signal, std::int64_t raw) {
  for (const Message& m : fixture().messages()) {
    for (const Signal& s : m.signals) {
      if (m.name == message && s.name == signal) return s.value_table.find(raw);
    }
  }
  return nullptr;
}

struct Decoded {
  DecodedData data;
  std::string report;
};

// The frames are decoded into a local text stream, so the count line is copied out before the
// stream goes away. Labels are on unless a test turns them off.
Decoded decode(const std::vector<CANMessage>& frames, bool apply_value_table = true) {
  std::ostringstream report;
  ConsoleReport console(report);
  Decoded run;
  run.data = decode_messages(fixture(), frames, apply_value_table, console);
  run.report = report.str();
  // A column has one cell for each recorded frame, with an empty value where the frame carries
  // none. Were such cells skipped instead, later values would slide to the wrong timestamps.
  for (const MessageSeries& series : run.data) {
    for (const SignalSeries& s : series.signals) EXPECT_EQ(s.values.size(), series.timestamps_us.size());
  }
  return run;
}

std::vector<std::uint64_t> times(const MessageSeries& series) {
  return {series.timestamps_us.begin(), series.timestamps_us.end()};
}

// A wrong name adds a failure but does not stop the test; the empty column returned then fails the
// caller's comparison as well.
std::vector<DecodedValue> column(const MessageSeries& series, std::string_view signal) {
  for (const SignalSeries& s : series.signals) {
    if (s.signal->name == signal) return {s.values.begin(), s.values.end()};
  }
  ADD_FAILURE() << "no column " << signal;
  return {};
}

TEST(DecodeMessages, CountsDecodedFramesAndKeepsDatabaseOrder) {
  const Decoded run = decode({
      frame(1'000, 512, {1, 7}),
      frame(1'500, 0x7FF, {1, 2, 3}),
      frame(2'000, 256, {0, 0, 0, 0, 0, 0, 0, 0}),
      frame(2'500, 0x123, {}),
      frame(2'000, 256, {1, 0, 0, 0, 0, 0, 0, 0}),
      frame(3'000, 512, {2, 8}),
      frame(3'500, 0x80000100u, {0, 0, 0, 0, 0, 0, 0, 0}),  // 256 with a flag bit: not the same identifier
      frame(4'000, 256, {2, 0, 0, 0, 0, 0, 0, 0}),
      frame(5'000, 512, {1, 9}),
      frame(6'000, 256, {3, 0, 0, 0, 0, 0, 0, 0}),
  });
  // Four Engine and three Gear frames count. The identifiers 0x7FF, 0x123 and 0x80000100 match no
  // message, yet they are part of the total of ten.
  EXPECT_EQ(run.report, "✓ 메시지 디코딩 완료: 7/10 개\n");
  ASSERT_EQ(run.data.size(), 2u);  // messages without frames are left out
  // Engine comes first although the log starts with a Gear frame: the series follow the database
  // and not the log.
  const MessageSeries& engine = run.data[0];
  EXPECT_EQ(engine.message, &fixture().messages()[0]);
  // Two frames with the same time are both kept, in the order of the log.
  EXPECT_EQ(times(engine), (std::vector<std::uint64_t>{2'000, 2'000, 4'000, 6'000}));
  ASSERT_EQ(engine.signals.size(), 3u);
  EXPECT_EQ(engine.signals[0].signal, &fixture().messages()[0].signals[0]);
  // The value 0.3 must be the double nearest to 0.3. Plain 3 * 0.1 in double arithmetic gives
  // 0.30000000000000004 and would fail here.
  EXPECT_EQ(column(engine, "Speed"), (std::vector<DecodedValue>{0.0, 0.1, 0.2, 0.3}));
  const MessageSeries& gear = run.data[1];
  EXPECT_EQ(gear.message->name, "Gear");
  EXPECT_EQ(times(gear), (std::vector<std::uint64_t>{1'000, 3'000, 5'000}));
}

TEST(DecodeMessages, LooksUpLabelsByRawValueWhenAsked) {
  const std::vector<CANMessage> frames = {
      frame(1, 256, {0xFF, 0xFF, 1, 0x00, 0, 0, 0, 0}),
      frame(2, 256, {100, 0, 7, 0xFF, 0, 0, 0, 0}),
  };
  const Decoded labelled = decode(frames);
  ASSERT_EQ(labelled.data.size(), 1u);
  const MessageSeries& engine = labelled.data[0];
  // The label is the database's own string, not a copy.
  EXPECT_EQ(column(engine, "Speed"), (std::vector<DecodedValue>{label_of("Engine", "Speed", 65535), 10.0}));
  EXPECT_EQ(column(engine, "State"),
            (std::vector<DecodedValue>{label_of("Engine", "State", 1), std::int64_t{7}}));
  // Temp is signed with offset -40: byte 0x00 gives -40, and 0xFF is -1 and gives -41. Factor and
  // offset are whole, so the results are int64 and not double.
  EXPECT_EQ(column(engine, "Temp"), (std::vector<DecodedValue>{std::int64_t{-40}, std::int64_t{-41}}));

  const Decoded plain = decode(frames, false);
  // With labels off, the raw 65535 is scaled like any other value, to 6553.5.
  EXPECT_EQ(column(plain.data[0], "Speed"), (std::vector<DecodedValue>{6553.5, 10.0}));
  EXPECT_EQ(column(plain.data[0], "State"), (std::vector<DecodedValue>{std::int64_t{1}, std::int64_t{7}}));
}

TEST(DecodeMessages, TruncatesFloatValuesForLabelsAndKeepsNonNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const Decoded run =
      decode({float_frame(1, 2.7f), float_frame(2, -0.5f), float_frame(3, -1.0f),
              float_frame(4, std::numeric_limits<float>::quiet_NaN()), float_frame(5, INFINITY),
              float_frame(6, -INFINITY), float_frame(7, 1e30f), float_frame(8, 5.5f)});
  // NaN and the infinities are values too, so their frames count as decoded.
  EXPECT_EQ(run.report, "✓ 메시지 디코딩 완료: 8/8 개\n");
  ASSERT_EQ(run.data.size(), 1u);
  const std::vector<DecodedValue> v = column(run.data[0], "V");
  ASSERT_EQ(v.size(), 8u);
  // Labels are looked up by the value cut towards zero: 2.7 finds the label of 2, and -0.5 that of
  // 0, not of -1.
  EXPECT_EQ(v[0], DecodedValue(label_of("Float", "V", 2)));
  EXPECT_EQ(v[1], DecodedValue(label_of("Float", "V", 0)));
  EXPECT_EQ(v[2], DecodedValue(label_of("Float", "V", -1)));
  // NaN is not equal to itself, so it is tested by kind and isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::holds_alternative<double>(v[3]) && std::isnan(std::get<double>(v[3])));
  EXPECT_EQ(v[4], DecodedValue(inf));
  EXPECT_EQ(v[5], DecodedValue(-inf));
  // The expected value is widened from the float, because the float nearest to 1e30 is not the
  // double nearest to 1e30.
  EXPECT_EQ(v[6], DecodedValue(static_cast<double>(1e30f)));
  // 5.5 is cut to 5 for the lookup only. As 5 has no label, the full 5.5 stays.
  EXPECT_EQ(v[7], DecodedValue(5.5));
}

TEST(DecodeMessages, LeavesSignalsAFrameDoesNotCarryEmpty) {
  // The third frame has one byte, and its Mux value 3 selects neither G1 nor G2. It still counts,
  // since Mux itself has a value.
  const Decoded run = decode({frame(1, 512, {1, 5}), frame(2, 512, {2, 9}), frame(3, 512, {3})});
  EXPECT_EQ(run.report, "✓ 메시지 디코딩 완료: 3/3 개\n");
  ASSERT_EQ(run.data.size(), 1u);
  const MessageSeries& gear = run.data[0];
  EXPECT_EQ(column(gear, "Mux"),
            (std::vector<DecodedValue>{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}));
  EXPECT_EQ(column(gear, "G1"),
            (std::vector<DecodedValue>{std::int64_t{5}, std::monostate{}, std::monostate{}}));
  EXPECT_EQ(column(gear, "G2"),
            (std::vector<DecodedValue>{std::monostate{}, std::int64_t{9}, std::monostate{}}));
}

// A frame shorter than its message keeps the values of the signals inside it; the others, like
// signals a multiplexed frame does not carry, have none. Only a frame in which no signal has a
// value is dropped, and no missing byte is ever read as zero.
TEST(DecodeMessages, RecordsEverySignalThatFitsAndDropsFramesInWhichNoneDoes) {
  const Decoded run = decode(
      {
          frame(1, 256, {1, 2}),  // Speed only: State and Temp need bytes 2 and 3
          frame(2, 512, {2}),     // Mux only: G2 is selected but needs byte 1
          frame(3, 256, {1, 0, 1, 0, 9, 9, 9, 9}),
          frame(4, 100, {}),   // a message without signals decodes from no bytes
          frame(5, 256, {7}),  // nothing fits: dropped
          frame(6, 512, {}),   // dropped
      },
      false);
  EXPECT_EQ(run.report, "✓ 메시지 디코딩 완료: 4/6 개\n");
  ASSERT_EQ(run.data.size(), 3u);
  const MessageSeries& engine = run.data[0];
  EXPECT_EQ(times(engine), (std::vector<std::uint64_t>{1, 3}));
  // Bytes 1, 2 are 0x0201 = 513, which gives 51.3.
  EXPECT_EQ(column(engine, "Speed"), (std::vector<DecodedValue>{51.3, 0.1}));
  EXPECT_EQ(column(engine, "State"), (std::vector<DecodedValue>{std::monostate{}, std::int64_t{1}}));
  EXPECT_EQ(column(engine, "Temp"), (std::vector<DecodedValue>{std::monostate{}, std::int64_t{-40}}));
  const MessageSeries& gear = run.data[1];
  EXPECT_EQ(times(gear), std::vector<std::uint64_t>{2});
  EXPECT_EQ(column(gear, "Mux"), std::vector<DecodedValue>{std::int64_t{2}});
  EXPECT_EQ(column(gear, "G1"), std::vector<DecodedValue>{std::monostate{}});
  EXPECT_EQ(column(gear, "G2"), std::vector<DecodedValue>{std::monostate{}});
  // Empty is the third series because Unused and Float, declared before it, had no frames.
  EXPECT_EQ(run.data[2].message->name, "Empty");
  EXPECT_EQ(times(run.data[2]), std::vector<std::uint64_t>{4});
  EXPECT_TRUE(run.data[2].signals.empty());
}

TEST(DecodeMessages, ReportsNothingDecodedForAnEmptyLog) {
  const Decoded run = decode({});
  EXPECT_EQ(run.report, "✓ 메시지 디코딩 완료: 0/0 개\n");
  // Even Empty, which decodes from no bytes, needs a frame to get a series.
  EXPECT_TRUE(run.data.empty());
}

}  // namespace
}  // namespace tavrel
