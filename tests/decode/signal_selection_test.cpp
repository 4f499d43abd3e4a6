#include "decode/signal_selection.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "decode/decoded_log.h"
#include "decode/frame_decoder.h"
#include "decode/message_matcher.h"
#include "test_support.h"

namespace tavrel {
namespace {

using test::frame;

const Database& fixture() {
  // Mx: Deep is selected by Sub (SG_MUL_VAL_), which Mux selects in turn; Wide needs all 8 bytes.
  static const Database db = parse_dbc(R"(
BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] "km/h" Dash
 SG_ State : 16|8@1+ (1,0) [0|255] "" Dash
 SG_ Temp : 24|8@1- (1,-40) [0|0] "degC" Dash
BO_ 300 Mx: 8 ECU
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" Dash
 SG_ Sub m1M : 8|8@1+ (1,0) [0|0] "" Dash
 SG_ Deep m3 : 16|8@1+ (1,0) [0|0] "" Dash
 SG_ Wide : 24|40@1+ (1,0) [0|0] "" Dash
BO_ 400 Gear: 2 ECU
 SG_ G1 : 0|8@1+ (1,0) [0|0] "" Dash
 SG_ G2 : 8|8@1+ (1,0) [0|0] "" Dash
VAL_ 300 Deep 4 "Four";
SG_MUL_VAL_ 300 Deep Sub 3-3;
)",
                                       "selection.dbc");
  return db;
}

TEST(GlobMatch, MatchesShellPatternsOnWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"EngineData.*", "EngineData.RPM", true},
      {"*.RPM", "EngineData.RPM", true},
      {"*RPM", "EngineData.RPM", true},
      {"Engine?ata.RPM", "EngineData.RPM", true},
      {"[EG]*.RPM", "EngineData.RPM", true},
      {"[!E]*.RPM", "EngineData.RPM", false},
      {"*", "A.B", true},
      {"EngineData.RPM", "EngineData.RPM", true},
      {"EngineData.RPM", "EngineData.RPMx", false},
      {"EngineData", "EngineData.RPM", false},
      {"enginedata.*", "EngineData.RPM", false},
      {"A.\\*", "A.*", true},
      {"A.\\*", "A.B", false},
      {"", "A.B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(glob_match(c.pattern, c.name), c.match);
  }
}

TEST(SignalSelection, ChoosesInDatabaseOrderAndNamesPatternsThatMatchNothing) {
  const std::vector<std::string> patterns = {"*.G2", "Engine.S*", "Nope.*", "Engine.Speed", "mx.deep"};
  const SignalSelection selection(fixture(), patterns);
  EXPECT_EQ(selection.unmatched(), (std::vector<std::string>{"Nope.*", "mx.deep"}));
  const auto chosen = [&](std::size_t k) {
    const auto s = selection.signals_of(k);
    return std::vector<std::uint32_t>(s.begin(), s.end());
  };
  EXPECT_EQ(chosen(0), (std::vector<std::uint32_t>{0, 1}));  // Speed once though two patterns name it
  EXPECT_EQ(chosen(1), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(chosen(2), (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(selection.has_signals(1));
  // The decoded table's messages hold the chosen signals and nothing else.
  std::size_t chosen_signals = 0;
  for (const Message& table : selection.tables()) chosen_signals += table.signals.size();
  EXPECT_EQ(chosen_signals, 3u);
}

TEST(SignalSelection, SuggestsTheClosestNamesForAPatternThatMatchesNothing) {
  struct Case {
    std::string_view pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Engine.Sped", {"Engine.Speed"}},
      {"*.speed", {"Engine.Speed"}},
      {"engine.*", {"Engine.Speed", "Engine.State", "Engine.Temp"}},  // case alone differs: all match
      {"Gear.G3", {"Gear.G1", "Gear.G2"}},
      {"Mx.Deeep", {"Mx.Deep"}},
      {"Engin.Temp", {"Engine.Temp"}},  // the names far behind the closest left out
      {"Transmission.Torque", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(close_names(fixture(), c.pattern), c.names);
  }
}

TEST(SignalSelection, DecodesOnlyTheChosenSignalsThroughTheirMultiplexors) {
  // Deep is chosen without the two multiplexors that decide whether a frame carries it. Frames too
  // short for Wide, which is not chosen, still give Deep.
  const std::vector<std::string> patterns = {"Mx.Deep", "Gear.G2"};
  const SignalSelection selection(fixture(), patterns);
  const std::vector<CANMessage> frames = {
      frame(1, 300, {1, 3, 7, 0, 0, 0, 0, 0}),  // Mux 1, Sub 3: Deep carried
      frame(2, 300, {1, 2, 9, 0, 0, 0, 0, 0}),  // Sub 2: not carried
      frame(3, 256, {1, 2, 3, 4, 5, 6, 7, 8}),  // Engine: nothing chosen, not decoded
      frame(4, 300, {2, 3, 5}),                 // Mux 2: Sub not carried, so neither is Deep
      frame(5, 300, {1, 3, 4}),                 // short for Wide; Deep 4 has a label
      frame(6, 400, {10, 20}),
  };
  const MessageMatcher matcher(fixture(), false);
  FrameDecoder decoder(fixture(), matcher, &selection, true);
  const test::DecodedLog run = test::decode_log(decoder, frames);
  EXPECT_EQ(run.decoded, 5u);  // all but Engine's
  ASSERT_EQ(run.series.size(), 2u);
  const test::DecodedSeries& mx = run.series[0];
  EXPECT_EQ(mx.info.name, "Mx");
  EXPECT_EQ(mx.times(), (std::vector<std::uint64_t>{1, 2, 4, 5}));
  ASSERT_EQ(mx.info.message->signals.size(), 1u);
  EXPECT_EQ(mx.info.message->signals[0].name, "Deep");
  const std::vector<DecodedValue> deep = mx.column("Deep");
  EXPECT_EQ(deep[0], DecodedValue(std::int64_t{7}));
  EXPECT_EQ(deep[1], DecodedValue());
  EXPECT_EQ(deep[2], DecodedValue());
  // The label is the selection's copy of the signal's, which lives as long as the selection.
  const auto* label = std::get_if<const std::string*>(&deep[3]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(*label, selection.tables()[1].signals[0].value_table.find(std::int64_t{4}));
  EXPECT_EQ(**label, "Four");
  const test::DecodedSeries& gear = run.series[1];
  ASSERT_EQ(gear.info.message->signals.size(), 1u);
  EXPECT_EQ(gear.info.message->signals[0].name, "G2");
  EXPECT_EQ(gear.column("G2"), std::vector<DecodedValue>{std::int64_t{20}});
}

}  // namespace
}  // namespace tavrel
