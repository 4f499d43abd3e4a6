#include "decode/frame_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"
#include "decode/decoded_log.h"
#include "decode/message_matcher.h"
#include "decode/signal_selection.h"
#include "test_support.h"

namespace tavrel {
namespace {

using test::decode_log;
using test::DecodedLog;
using test::frame;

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

const MessageMatcher& fixture_matcher() {
  static const MessageMatcher matcher(fixture(), false);
  return matcher;
}

// EEC1 (J1939, from 0xFE), Plain (a standard message) and CCVS (J1939, from 0xFE), in that order.
const Database& j1939_fixture() {
  static const Database db = parse_dbc(R"(
BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG";
BA_DEF_DEF_ "VFrameFormat" "J1939PG";
BO_ 2364540158 EEC1: 8 Engine
 SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Dash
BO_ 256 Plain: 8 Engine
 SG_ P : 0|8@1+ (1,0) [0|255] "" Dash
BO_ 2566844926 CCVS: 8 Engine
 SG_ WheelSpeed : 8|16@1+ (0.00390625,0) [0|250.996] "km/h" Dash
BA_ "VFrameFormat" BO_ 256 0;
)",
                                       "j1939.dbc");
  return db;
}

CANMessage float_frame(std::uint64_t timestamp_us, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return frame(timestamp_us, 768,
               {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
}

/// The database's own label text of a raw value (labels point into the database, never copies).
const std::string* label_of(std::string_view message, std::string_view signal, std::int64_t raw) {
  for (const Message& m : fixture().messages()) {
    for (const Signal& s : m.signals) {
      if (m.name == message && s.name == signal) return s.value_table.find(raw);
    }
  }
  return nullptr;
}

DecodedLog decode(const std::vector<CANMessage>& frames, bool value_labels = true) {
  FrameDecoder decoder(fixture(), fixture_matcher(), nullptr, value_labels);
  return decode_log(decoder, frames);
}

std::vector<std::string> names(const DecodedLog& log) {
  std::vector<std::string> names;
  for (const test::DecodedSeries& s : log.series) names.push_back(s.info.name);
  return names;
}

TEST(FrameDecoder, FindsNoSeriesForIdentifiersTheDatabaseLacks) {
  FrameDecoder decoder(fixture(), fixture_matcher(), nullptr, true);
  struct Case {
    std::uint32_t can_id;
    std::uint32_t key;
  };
  const Case cases[] = {
      {256, 0},
      {512, 1},
      {1024, 2},
      {768, 3},
      {100, 4},  // a message's own series: its index
      {0x7FF, FrameDecoder::NONE},
      {0x123, FrameDecoder::NONE},
      {0x80000100u, FrameDecoder::NONE},  // 256 with a flag bit: not the same identifier
      {0x101, FrameDecoder::NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.can_id);
    EXPECT_EQ(decoder.series_key(c.can_id), c.key);
  }
  EXPECT_EQ(decoder.key_count(), 5u);
  EXPECT_EQ(decoder.most_signals(), 3u);
}

TEST(FrameDecoder, DecodesEachFrameIntoItsMessagesSeriesListedInDatabaseOrder) {
  const DecodedLog run = decode({
      frame(1'000, 512, {1, 7}),
      frame(1'500, 0x7FF, {1, 2, 3}),
      frame(2'000, 256, {0, 0, 0, 0, 0, 0, 0, 0}),
      frame(2'500, 0x123, {}),
      frame(2'000, 256, {1, 0, 0, 0, 0, 0, 0, 0}),
      frame(3'000, 512, {2, 8}),
      frame(3'500, 0x80000100u, {0, 0, 0, 0, 0, 0, 0, 0}),
      frame(4'000, 256, {2, 0, 0, 0, 0, 0, 0, 0}),
      frame(5'000, 512, {1, 9}),
      frame(6'000, 256, {3, 0, 0, 0, 0, 0, 0, 0}),
  });
  EXPECT_EQ(run.decoded, 7u);
  ASSERT_EQ(names(run), (std::vector<std::string>{"Engine", "Gear"}));  // messages without frames left out
  const test::DecodedSeries& engine = run.series[0];
  EXPECT_EQ(engine.info.message, &fixture().messages()[0]);
  EXPECT_EQ(engine.info.key, 0u);
  EXPECT_EQ(engine.info.source_address, std::nullopt);
  EXPECT_EQ(engine.info.frames, 4u);
  EXPECT_EQ(engine.times(), (std::vector<std::uint64_t>{2'000, 2'000, 4'000, 6'000}));
  EXPECT_EQ(engine.column("Speed"), (std::vector<DecodedValue>{0.0, 0.1, 0.2, 0.3}));
  const test::DecodedSeries& gear = run.series[1];
  EXPECT_EQ(gear.info.message, &fixture().messages()[1]);
  EXPECT_EQ(gear.info.frames, 3u);
  EXPECT_EQ(gear.times(), (std::vector<std::uint64_t>{1'000, 3'000, 5'000}));

  const DecodedLog nothing = decode({});
  EXPECT_EQ(nothing.decoded, 0u);
  EXPECT_TRUE(nothing.series.empty());
}

TEST(FrameDecoder, LooksUpLabelsByRawValueWhenAsked) {
  const std::vector<CANMessage> frames = {
      frame(1, 256, {0xFF, 0xFF, 1, 0x00, 0, 0, 0, 0}),
      frame(2, 256, {100, 0, 7, 0xFF, 0, 0, 0, 0}),
  };
  const DecodedLog labelled = decode(frames);
  ASSERT_EQ(labelled.series.size(), 1u);
  const test::DecodedSeries& engine = labelled.series[0];
  // The label is the database's own string, not a copy.
  EXPECT_EQ(engine.column("Speed"), (std::vector<DecodedValue>{label_of("Engine", "Speed", 65535), 10.0}));
  EXPECT_EQ(engine.column("State"),
            (std::vector<DecodedValue>{label_of("Engine", "State", 1), std::int64_t{7}}));
  EXPECT_EQ(engine.column("Temp"), (std::vector<DecodedValue>{std::int64_t{-40}, std::int64_t{-41}}));

  const DecodedLog plain = decode(frames, false);
  EXPECT_EQ(plain.series[0].column("Speed"), (std::vector<DecodedValue>{6553.5, 10.0}));
  EXPECT_EQ(plain.series[0].column("State"), (std::vector<DecodedValue>{std::int64_t{1}, std::int64_t{7}}));
}

// With label columns every value stays the number it is, and beside it goes the label of its raw
// value: an empty text where it has none (also for a signal without a value table), nothing where
// the frame does not carry the signal.
TEST(FrameDecoder, PutsTheLabelOfTheRawValueBesideTheNumberForLabelColumns) {
  FrameDecoder decoder(fixture(), fixture_matcher(), nullptr, false);
  const DecodedLog run = decode_log(decoder,
                                    std::vector<CANMessage>{
                                        frame(1, 256, {0xFF, 0xFF, 1, 0x00, 0, 0, 0, 0}),
                                        frame(2, 256, {100, 0, 7, 0xFF, 0, 0, 0, 0}),
                                        frame(3, 512, {1, 5}),
                                    },
                                    true);
  ASSERT_EQ(names(run), (std::vector<std::string>{"Engine", "Gear"}));
  const test::DecodedSeries& engine = run.series[0];
  const DecodedValue none = &no_label();
  EXPECT_EQ(no_label(), "");
  EXPECT_EQ(engine.column("Speed"), (std::vector<DecodedValue>{6553.5, 10.0}));
  EXPECT_EQ(engine.label_column("Speed"),
            (std::vector<DecodedValue>{label_of("Engine", "Speed", 65535), none}));
  EXPECT_EQ(engine.column("State"), (std::vector<DecodedValue>{std::int64_t{1}, std::int64_t{7}}));
  EXPECT_EQ(engine.label_column("State"), (std::vector<DecodedValue>{label_of("Engine", "State", 1), none}));
  EXPECT_EQ(engine.label_column("Temp"), (std::vector<DecodedValue>{none, none}));
  const test::DecodedSeries& gear = run.series[1];
  EXPECT_EQ(gear.column("G1"), (std::vector<DecodedValue>{std::int64_t{5}}));
  EXPECT_EQ(gear.label_column("G1"), (std::vector<DecodedValue>{none}));
  EXPECT_EQ(gear.column("G2"), (std::vector<DecodedValue>{std::monostate{}}));
  EXPECT_EQ(gear.label_column("G2"), (std::vector<DecodedValue>{std::monostate{}}));
}

TEST(FrameDecoder, TruncatesFloatValuesForLabelsAndKeepsNonNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const DecodedLog run =
      decode({float_frame(1, 2.7f), float_frame(2, -0.5f), float_frame(3, -1.0f),
              float_frame(4, std::numeric_limits<float>::quiet_NaN()), float_frame(5, INFINITY),
              float_frame(6, -INFINITY), float_frame(7, 1e30f), float_frame(8, 5.5f)});
  EXPECT_EQ(run.decoded, 8u);
  ASSERT_EQ(run.series.size(), 1u);
  const std::vector<DecodedValue> v = run.series[0].column("V");
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0], DecodedValue(label_of("Float", "V", 2)));
  EXPECT_EQ(v[1], DecodedValue(label_of("Float", "V", 0)));
  EXPECT_EQ(v[2], DecodedValue(label_of("Float", "V", -1)));
  EXPECT_TRUE(std::holds_alternative<double>(v[3]) && std::isnan(std::get<double>(v[3])));
  EXPECT_EQ(v[4], DecodedValue(inf));
  EXPECT_EQ(v[5], DecodedValue(-inf));
  EXPECT_EQ(v[6], DecodedValue(static_cast<double>(1e30f)));
  EXPECT_EQ(v[7], DecodedValue(5.5));
}

TEST(FrameDecoder, LeavesSignalsAFrameDoesNotCarryEmpty) {
  const DecodedLog run = decode({frame(1, 512, {1, 5}), frame(2, 512, {2, 9}), frame(3, 512, {3})});
  EXPECT_EQ(run.decoded, 3u);
  ASSERT_EQ(run.series.size(), 1u);
  const test::DecodedSeries& gear = run.series[0];
  EXPECT_EQ(gear.column("Mux"),
            (std::vector<DecodedValue>{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}));
  EXPECT_EQ(gear.column("G1"),
            (std::vector<DecodedValue>{std::int64_t{5}, std::monostate{}, std::monostate{}}));
  EXPECT_EQ(gear.column("G2"),
            (std::vector<DecodedValue>{std::monostate{}, std::int64_t{9}, std::monostate{}}));
}

// A frame shorter than its message keeps the values of the signals inside it; the others, like
// signals a multiplexed frame does not carry, have none. Only a frame in which no signal has a
// value is dropped, and no missing byte is ever read as zero.
TEST(FrameDecoder, DecodesEverySignalThatFitsAndDropsFramesInWhichNoneDoes) {
  const DecodedLog run = decode(
      {
          frame(1, 256, {1, 2}),  // Speed only: State and Temp need bytes 2 and 3
          frame(2, 512, {2}),     // Mux only: G2 is selected but needs byte 1
          frame(3, 256, {1, 0, 1, 0, 9, 9, 9, 9}),
          frame(4, 100, {}),   // a message without signals decodes from no bytes
          frame(5, 256, {7}),  // nothing fits: dropped
          frame(6, 512, {}),   // dropped
      },
      false);
  EXPECT_EQ(run.decoded, 4u);
  ASSERT_EQ(names(run), (std::vector<std::string>{"Engine", "Gear", "Empty"}));
  const test::DecodedSeries& engine = run.series[0];
  EXPECT_EQ(engine.times(), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(engine.column("Speed"), (std::vector<DecodedValue>{51.3, 0.1}));
  EXPECT_EQ(engine.column("State"), (std::vector<DecodedValue>{std::monostate{}, std::int64_t{1}}));
  EXPECT_EQ(engine.column("Temp"), (std::vector<DecodedValue>{std::monostate{}, std::int64_t{-40}}));
  const test::DecodedSeries& gear = run.series[1];
  EXPECT_EQ(gear.times(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(gear.column("Mux"), std::vector<DecodedValue>{std::int64_t{2}});
  EXPECT_EQ(gear.column("G1"), std::vector<DecodedValue>{std::monostate{}});
  EXPECT_EQ(gear.column("G2"), std::vector<DecodedValue>{std::monostate{}});
  EXPECT_EQ(run.series[2].times(), std::vector<std::uint64_t>{4});
  EXPECT_TRUE(run.series[2].rows[0].values.empty());
}

// decodes() answers from the payload's length where that tells, so it is checked against decode()
// on every message at every length, with payloads that select each multiplexed signal, with and
// without a selection (whose reduced messages have lengths of their own). decode_log() fails the
// test on any frame where the two differ.
TEST(FrameDecoder, TellsWhetherAFrameDecodesAsDecodingItDoesAtEveryLength) {
  std::vector<CANMessage> frames;
  std::mt19937_64 random(7);
  for (const std::uint32_t id : {256u, 512u, 1024u, 768u, 100u}) {
    for (std::size_t length = 0; length <= MAX_DATA_SIZE; ++length) {
      for (std::uint64_t payload : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2},
                                    std::uint64_t{3}, random(), random()}) {
        CANMessage f;
        f.can_id = id;
        f.dlc = static_cast<std::uint8_t>(length);
        for (std::size_t b = 0; b < length; ++b) f.payload[b] = static_cast<std::uint8_t>(payload >> (8 * b));
        frames.push_back(f);
      }
    }
  }
  for (const bool labels : {false, true}) {
    SCOPED_TRACE(labels);
    FrameDecoder all(fixture(), fixture_matcher(), nullptr, !labels);
    EXPECT_EQ(decode_log(all, frames, labels).series.size(), 5u);
    const std::vector<std::string> patterns = {"Gear.G2", "Engine.Temp", "Float.V"};
    const SignalSelection selection(fixture(), patterns);
    FrameDecoder chosen(fixture(), fixture_matcher(), &selection, !labels);
    EXPECT_EQ(names(decode_log(chosen, frames, labels)),
              (std::vector<std::string>{"Engine", "Gear", "Float"}));
  }

  // The lengths that decode, by message: the first signal outside multiplexing to fit decides.
  FrameDecoder decoder(fixture(), fixture_matcher(), nullptr, true);
  struct Case {
    std::uint32_t can_id;
    std::size_t shortest;  // every length from it decodes, none below it
  };
  for (const Case& c : {Case{256, 2}, Case{512, 1}, Case{1024, 1}, Case{768, 4}, Case{100, 0}}) {
    SCOPED_TRACE(c.can_id);
    const std::uint32_t key = decoder.series_key(c.can_id);
    const std::vector<std::uint8_t> bytes(MAX_DATA_SIZE, 0xA5);
    for (std::size_t length = 0; length <= MAX_DATA_SIZE; ++length)
      EXPECT_EQ(decoder.decodes(key, std::span(bytes).first(length)), length >= c.shortest) << length;
  }
}

// A J1939 message's frames from other senders than its own form a series per sender, listed right
// after the message's own series by ascending address, whatever order the senders appear in.
TEST(FrameDecoder, GivesEachOtherSenderOfAJ1939MessageASeriesListedAfterTheMessagesOwn) {
  const Database& db = j1939_fixture();
  const MessageMatcher matcher(db, false);
  const std::vector<CANMessage> frames = {
      frame(1, 0x18FEF121, {0, 0x40, 0x1F, 0, 0, 0, 0, 0}),  // CCVS from 0x21
      frame(2, 0x0CF00403, {0, 0, 0, 0x80, 0x3E, 0, 0, 0}),  // EEC1 from 0x03
      frame(3, 0x0CF004FE, {0, 0, 0, 0x40, 0x1F, 0, 0, 0}),  // EEC1's own
      frame(4, 0x18F00400, {0, 0, 0, 0x20, 0x03, 0, 0, 0}),  // EEC1 from 0x00 at another priority
      frame(5, 0x7FF, {1}),
      frame(6, 0x18FEF1FE, {0, 0x00, 0x20, 0, 0, 0, 0, 0}),  // CCVS's own
      frame(7, 0x100, {9}),
      frame(8, 0x0CF00403, {0, 0, 0, 0x00, 0x01, 0, 0, 0}),  // EEC1 from 0x03 again
      frame(9, 0x0CF00410, {0, 0}),                          // EEC1 from 0x10: too short, no series
  };
  struct Expected {
    std::string name;
    std::optional<std::uint8_t> source_address;
    std::vector<std::uint64_t> times;
    std::vector<DecodedValue> values;
  };
  const Expected expected[] = {
      {"EEC1", std::nullopt, {3}, {1000.0}},       {"EEC1_SA00", 0x00, {4}, {100.0}},
      {"EEC1_SA03", 0x03, {2, 8}, {2000.0, 32.0}}, {"Plain", std::nullopt, {7}, {std::int64_t{9}}},
      {"CCVS", std::nullopt, {6}, {32.0}},         {"CCVS_SA21", 0x21, {1}, {31.25}},
  };
  const auto check = [&](const DecodedLog& run) {
    ASSERT_EQ(run.series.size(), std::size(expected));
    for (std::size_t k = 0; k < run.series.size(); ++k) {
      const test::DecodedSeries& s = run.series[k];
      const Expected& e = expected[k];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(s.info.name, e.name);
      EXPECT_EQ(s.info.source_address, e.source_address);
      EXPECT_EQ(s.info.message, &db.messages()[e.name.starts_with("EEC1") ? 0 : e.name == "Plain" ? 1 : 2]);
      EXPECT_EQ(s.info.frames, e.times.size());
      EXPECT_EQ(s.times(), e.times);
      ASSERT_EQ(s.info.message->signals.size(), 1u);
      EXPECT_EQ(s.column(s.info.message->signals[0].name), e.values);
    }
  };

  {
    SCOPED_TRACE("in file order");
    FrameDecoder decoder(db, matcher, nullptr, true);
    check(decode_log(decoder, frames));
    // Keys stay what they were on every pass: the own series by message index, each sender's
    // distinct from all others.
    EXPECT_EQ(decoder.series_key(0x0CF004FE), 0u);
    EXPECT_EQ(decoder.series_key(0x18FEF1FE), 2u);
    std::vector<std::uint32_t> sender_keys;
    for (const std::uint32_t id : {0x18FEF121u, 0x0CF00403u, 0x18F00400u, 0x0CF00410u}) {
      sender_keys.push_back(decoder.series_key(id));
      EXPECT_GE(sender_keys.back(), 3u);
    }
    EXPECT_EQ(decoder.series_key(0x1CF00403), sender_keys[1]);  // the same sender at another priority
    std::sort(sender_keys.begin(), sender_keys.end());
    EXPECT_EQ(std::unique(sender_keys.begin(), sender_keys.end()), sender_keys.end());
    EXPECT_EQ(decoder.key_count(), 3u + 4u);
    check(decode_log(decoder, frames));  // a second pass
  }
  {
    // The senders first seen in the opposite order, each series' own frames in the same order.
    SCOPED_TRACE("senders in the opposite order");
    std::vector<CANMessage> reordered;
    for (const std::size_t i : {8, 3, 1, 7, 5, 6, 4, 2, 0}) reordered.push_back(frames[i]);
    FrameDecoder decoder(db, matcher, nullptr, true);
    check(decode_log(decoder, reordered));
  }
}

// A selection keeps the chosen signals only, and of a J1939 message only the series a pattern
// names: "EEC1_SA03.*" wants that sender's frames, neither EEC1's own nor another sender's.
TEST(FrameDecoder, DecodesOnlyTheChosenSignalsAndSeries) {
  const Database& db = j1939_fixture();
  const MessageMatcher matcher(db, false);
  // The own series of a J1939 message may also be named by its own address (CCVS from 0xFE).
  const std::vector<std::string> patterns = {"EEC1_SA03.*", "CCVS_SAFE.WheelSpeed"};
  const SignalSelection selection(db, patterns, &matcher);
  FrameDecoder decoder(db, matcher, &selection, true);
  struct Case {
    std::uint32_t can_id;
    bool wanted;
  };
  const Case cases[] = {
      {0x0CF004FE, false}, {0x0CF00403, true}, {0x18F00403, true},  {0x0CF00400, false},
      {0x100, false},      {0x18FEF1FE, true}, {0x18FEF121, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.can_id);
    EXPECT_EQ(decoder.series_key(c.can_id) != FrameDecoder::NONE, c.wanted);
  }
  const DecodedLog run = decode_log(decoder, std::vector<CANMessage>{
                                                 frame(1, 0x0CF004FE, {0, 0, 0, 0x40, 0x1F, 0, 0, 0}),
                                                 frame(2, 0x0CF00403, {0, 0, 0, 0x80, 0x3E, 0, 0, 0}),
                                                 frame(3, 0x100, {9}),
                                                 frame(4, 0x18FEF121, {0, 0x40, 0x1F, 0, 0, 0, 0, 0}),
                                                 frame(5, 0x18FEF1FE, {0, 0x00, 0x20, 0, 0, 0, 0, 0}),
                                             });
  EXPECT_EQ(run.decoded, 2u);
  ASSERT_EQ(names(run), (std::vector<std::string>{"EEC1_SA03", "CCVS"}));
  EXPECT_EQ(run.series[0].info.message, &selection.tables()[0]);
  EXPECT_EQ(run.series[0].column("EngineSpeed"), (std::vector<DecodedValue>{2000.0}));
  EXPECT_EQ(run.series[1].column("WheelSpeed"), (std::vector<DecodedValue>{32.0}));
}

// A series too large for memory is decoded a few signals at a time: each part must give exactly
// the values (and labels) that decoding the whole frame gives those signals, on every frame that
// decodes, for every cut of the signals into a part.
TEST(FrameDecoder, DecodesAPartOfTheSignalsAsTheWholeFrameDoes) {
  const Database db = parse_dbc(R"(
BO_ 300 Mx: 8 ECU
 SG_ A : 0|4@1+ (1,0) [0|0] "" Dash
 SG_ Mux M : 4|4@1+ (1,0) [0|0] "" Dash
 SG_ Sub m1M : 8|8@1+ (1,0) [0|0] "" Dash
 SG_ Deep m3 : 16|8@1+ (1,0) [0|0] "" Dash
 SG_ Other m2 : 16|16@0- (0.5,-3) [0|0] "" Dash
 SG_ Tail : 40|24@1+ (1,0) [0|0] "" Dash
VAL_ 300 Deep 4 "Four";
VAL_ 300 Tail 0 "Zero";
SG_MUL_VAL_ 300 Deep Sub 3-3;
)",
                                "parts.dbc");
  const MessageMatcher matcher(db, false);
  std::mt19937_64 random(11);
  std::vector<std::vector<std::uint8_t>> payloads;
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> bytes(random() % (MAX_DATA_SIZE + 1));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    if (bytes.size() > 1 && i % 2 == 0) {
      bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0x0F) | (1 + i % 3) << 4);  // Mux 1 to 3
      bytes[1] = static_cast<std::uint8_t>(i % 4 == 0 ? 3 : 4);                    // Sub: Deep or not
    }
    if (bytes.size() > 2 && i % 8 == 0) bytes[2] = 4;  // Deep's label
    payloads.push_back(std::move(bytes));
  }
  const std::vector<std::string> patterns = {"Mx.Deep", "Mx.A", "Mx.Tail"};
  const SignalSelection selection(db, patterns);
  for (const SignalSelection* chosen : {static_cast<const SignalSelection*>(nullptr), &selection}) {
    for (const bool labels : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (chosen ? "chosen signals" : "all signals") << (labels ? ", label columns" : ""));
      FrameDecoder decoder(db, matcher, chosen, !labels);
      const std::uint32_t key = decoder.series_key(300);
      const std::size_t n = decoder.signal_count(key);
      EXPECT_EQ(n, chosen ? 3u : 6u);
      std::size_t decoded = 0;
      for (std::size_t from = 0; from < n; ++from) {
        for (std::size_t to = from + 1; to <= n; ++to) {
          const ReducedMessage part = decoder.part_decoder(key, from, to);
          for (const std::vector<std::uint8_t>& data : payloads) {
            std::vector<DecodedValue> whole(n), whole_labels(labels ? n : 0);
            if (!decoder.decode(key, data, whole, whole_labels)) continue;
            ++decoded;
            std::vector<DecodedValue> values(to - from), part_labels(labels ? to - from : 0);
            decoder.decode_part(part, key, from, data, values, part_labels);
            SCOPED_TRACE(testing::Message()
                         << "signals " << from << " to " << to << ", " << testing::PrintToString(data));
            EXPECT_EQ(values, std::vector<DecodedValue>(whole.begin() + static_cast<std::ptrdiff_t>(from),
                                                        whole.begin() + static_cast<std::ptrdiff_t>(to)));
            if (labels) {
              EXPECT_EQ(part_labels,
                        std::vector<DecodedValue>(whole_labels.begin() + static_cast<std::ptrdiff_t>(from),
                                                  whole_labels.begin() + static_cast<std::ptrdiff_t>(to)));
            }
          }
        }
      }
      EXPECT_GT(decoded, 500u);
    }
  }
}

}  // namespace
}  // namespace tavrel
