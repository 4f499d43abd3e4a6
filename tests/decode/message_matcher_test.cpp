#include "decode/message_matcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"
#include "dbc/j1939.h"

namespace tavrel {
namespace {

TEST(J1939Identifier, TakesPsIntoThePgnOnlyFromPduFormat240) {
  struct Case {
    std::uint32_t id;
    std::uint32_t pgn;
    std::uint8_t source_address;
    std::uint8_t priority;
  };
  const Case cases[] = {
      {0x0CF004FE, 0xF004, 0xFE, 3},   // EEC1, PDU2
      {0x18FEF100, 0xFEF1, 0x00, 6},   // CCVS, PDU2
      {0x18F00117, 0xF001, 0x17, 6},   // PF 240: the first PDU2 format
      {0x18EF1203, 0xEF00, 0x03, 6},   // PF 239: PDU1, PS 0x12 is a destination
      {0x0C000F03, 0x0000, 0x03, 3},   // TSC1 to address 0x0F
      {0x18EAFF00, 0xEA00, 0x00, 6},   // request to all
      {0x19FEF100, 0x1FEF1, 0x00, 6},  // data page 1
      {0x1BFEF100, 0x3FEF1, 0x00, 6},  // extended data page and data page
      {0x1E00AB01, 0x20000, 0x01, 7},  // extended data page, PDU1
      {0x1FFFFFFF, 0x3FFFF, 0xFF, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(j1939::pgn_of(c.id), c.pgn);
    EXPECT_EQ(j1939::source_address_of(c.id), c.source_address);
    EXPECT_EQ(j1939::priority_of(c.id), c.priority);
  }
  EXPECT_FALSE(j1939::is_j1939_id(0x7FF));
  EXPECT_TRUE(j1939::is_j1939_id(0x800));
  EXPECT_TRUE(j1939::is_j1939_id(0x1FFFFFFF));
  EXPECT_FALSE(j1939::is_j1939_id(0x20000000));
  EXPECT_FALSE(j1939::is_j1939_id(0x8CF004FE));
  EXPECT_EQ(j1939::sender_series_name("EEC1", 0x03), "EEC1_SA03");
  EXPECT_EQ(j1939::sender_series_name("EEC1", 0xAB), "EEC1_SAAB");
}

std::vector<std::string> j1939_messages(const Database& db) {
  std::vector<std::string> names;
  for (const Message& m : db.messages()) {
    if (m.j1939) names.push_back(m.name);
  }
  return names;
}

TEST(DbcParser, MarksJ1939MessagesByFrameFormatOrProtocolType) {
  // A (0x0CF00400), B (0x18FEF100), C (0x100): what each attribute set marks.
  const std::string messages = "BO_ 2364539904 A: 8 X\nBO_ 2566844672 B: 8 X\nBO_ 256 C: 8 X\n";
  const std::string frame_format =
      "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n";
  struct Case {
    std::string_view what;
    std::string attributes;
    std::vector<std::string> j1939;
  };
  const Case cases[] = {
      {"none", "", {}},
      {"enumeration index",
       frame_format + "BA_ \"VFrameFormat\" BO_ 2364539904 3;\nBA_ \"VFrameFormat\" BO_ 2566844672 1;\n",
       {"A"}},
      {"default, one overridden",
       frame_format + "BA_DEF_DEF_ \"VFrameFormat\" \"J1939PG\";\nBA_ \"VFrameFormat\" BO_ 2566844672 1;\n",
       {"A", "C"}},
      {"the last value wins",
       frame_format + "BA_ \"VFrameFormat\" BO_ 2364539904 3;\nBA_ \"VFrameFormat\" BO_ 2364539904 0;\n",
       {}},
      {"value as text", "BA_ \"VFrameFormat\" BO_ 2566844672 \"J1939PG\";\n", {"B"}},
      {"index beyond the enumeration", frame_format + "BA_ \"VFrameFormat\" BO_ 2364539904 4;\n", {}},
      // Without an enumeration, indices are those of the usual one (0 StandardCAN ... 3 J1939PG).
      {"integer attribute",
       "BA_DEF_ BO_ \"VFrameFormat\" INT 0 3;\nBA_DEF_DEF_ \"VFrameFormat\" 3;\nBA_ \"VFrameFormat\" BO_ 256 "
       "0;\n",
       {"A", "B"}},
      {"index without a definition", "BA_ \"VFrameFormat\" BO_ 2364539904 3;\n", {"A"}},
      {"protocol",
       "BA_DEF_ \"ProtocolType\" STRING;\nBA_DEF_DEF_ \"ProtocolType\" \"\";\nBA_ \"ProtocolType\" "
       "\"J1939\";\n",
       {"A", "B", "C"}},
      {"protocol by default",
       "BA_DEF_ \"ProtocolType\" STRING;\nBA_DEF_DEF_ \"ProtocolType\" \"J1939\";\n",
       {"A", "B", "C"}},
      {"protocol overriding its default",
       "BA_DEF_DEF_ \"ProtocolType\" \"J1939\";\nBA_ \"ProtocolType\" \"\";\n",
       {}},
      {"protocol as enumeration",
       "BA_DEF_ \"ProtocolType\" ENUM \"CAN\",\"J1939\";\nBA_ \"ProtocolType\" 1;\n",
       {"A", "B", "C"}},
      {"a message attribute of that name is no protocol", "BA_ \"ProtocolType\" BO_ 256 \"J1939\";\n", {}},
      {"odd shapes are skipped",
       "BA_DEF_ BO_ \"VFrameFormat\" ENUM;\nBA_ \"VFrameFormat\" BO_ x 3;\nBA_ \"VFrameFormat\" BO_ "
       "2364539904 -3;\n"
       "BA_ \"ProtocolType\";\nBA_DEF_DEF_ \"VFrameFormat\";\nBA_DEF_ SG_ \"Other\" INT 0 10;\nBA_DEF_ "
       "\"ProtocolType\" INT 0 1;\n"
       "BA_DEF_\n",  // cut short: a statement that follows is still read
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(j1939_messages(parse_dbc(messages + c.attributes, "t.dbc")), c.j1939);
    // The attributes may also come before the messages they name.
    const Database db = parse_dbc(c.attributes + messages, "t.dbc");
    EXPECT_EQ(j1939_messages(db), c.j1939);
    EXPECT_EQ(db.messages().size(), 3u);
  }
}

// EEC1 is defined for two senders (0xFE and 0x01); TSC1 is a PDU1 message (to 0x00 from 0x03);
// Other is extended but no J1939 message; Plain is a standard message.
constexpr std::string_view FIXTURE = R"(
BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG";
BA_DEF_DEF_ "VFrameFormat" "J1939PG";
BO_ 2364540158 EEC1: 8 Engine
BO_ 2364539905 EEC1_B: 8 Retarder
BO_ 2348810243 TSC1: 8 Transmission
BO_ 2566844926 Other: 8 Engine
BO_ 256 Plain: 8 Engine
BA_ "VFrameFormat" BO_ 2566844926 1;
BA_ "VFrameFormat" BO_ 256 0;
)";

std::string describe(const Database& db, MessageMatcher::Match m) {
  if (m.message == MessageMatcher::NO_MESSAGE) return "-";
  const std::string& name = db.messages()[m.message].name;
  return m.sender == MessageMatcher::OWN_SENDER
             ? name
             : j1939::sender_series_name(name, static_cast<std::uint8_t>(m.sender));
}

TEST(MessageMatcher, MatchesExactlyFirstThenByPgnPreferringTheFramesSender) {
  const Database db = parse_dbc(FIXTURE, "j.dbc");
  const MessageMatcher matcher(db, false);
  const MessageMatcher all_extended(db, true);
  struct Case {
    std::uint32_t id;
    std::string_view match;
    std::string_view with_option;  // --j1939
  };
  const Case cases[] = {
      {0x0CF004FE, "EEC1", "EEC1"},                // exact
      {0x18F004FE, "EEC1", "EEC1"},                // another priority, EEC1's sender
      {0x0CF00401, "EEC1_B", "EEC1_B"},            // exact
      {0x1CF00401, "EEC1_B", "EEC1_B"},            // EEC1_B's sender
      {0x0CF00400, "EEC1_B_SA00", "EEC1_B_SA00"},  // neither sender: the later message
      {0x0CF00403, "EEC1_B_SA03", "EEC1_B_SA03"},
      {0x0C000003, "TSC1", "TSC1"},            // exact
      {0x0C001503, "TSC1", "TSC1"},            // another destination, same sender
      {0x18002127, "TSC1_SA27", "TSC1_SA27"},  // another priority, destination and sender
      {0x0D000003, "-", "-"},                  // data page 1: another PGN
      {0x18FEF1FE, "Other", "Other"},          // exact
      {0x18FEF100, "-", "Other_SA00"},         // matched by PGN only with --j1939
      {0x100, "Plain", "Plain"},
      {0x00000003, "-", "-"},  // 11 bits: TSC1's PGN, but never matched by it
      {0x7FF, "-", "-"},
      {0x2CF004FE, "-", "-"},  // bits above 29
      {0x8CF004FE, "-", "-"},  // the extended flag as stored by some loggers
      {0x18F00500, "-", "-"},  // no such PGN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(describe(db, matcher.match(c.id)), c.match);
    EXPECT_EQ(describe(db, all_extended.match(c.id)), c.with_option);
  }
  EXPECT_TRUE(matcher.matches_by_pgn());
}

TEST(MessageMatcher, FindsEveryIdentifierOfALargeDatabaseAndNoOther) {
  // 3000 standard and extended identifiers, some repeated (the later message wins), none J1939.
  std::mt19937 random(7);
  std::vector<Message> messages(3000);
  std::map<std::uint32_t, std::uint32_t> expected;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].name = "M" + std::to_string(i);
    messages[i].frame_id = i % 10 == 9         ? messages[i - 5].frame_id
                           : random() % 2 == 0 ? random() % 0x800
                                               : random() & 0x1FFF'FFFF;
    messages[i].extended = messages[i].frame_id > 0x7FF;
    expected[messages[i].frame_id] = static_cast<std::uint32_t>(i);
  }
  const Database db = DbcBuilder::build(std::move(messages));
  const MessageMatcher matcher(db, false);
  for (const auto& [id, index] : expected) {
    const MessageMatcher::Match m = matcher.match(id);
    ASSERT_EQ(m.message, index) << id;
    EXPECT_EQ(m.sender, MessageMatcher::OWN_SENDER);
  }
  for (int k = 0; k < 100'000; ++k) {
    const std::uint32_t id = static_cast<std::uint32_t>(random());
    const auto it = expected.find(id);
    ASSERT_EQ(matcher.match(id).message, it == expected.end() ? MessageMatcher::NO_MESSAGE : it->second)
        << id;
  }
}

TEST(MessageMatcher, WarnsOnceAboutEachSetOfMessagesSharingAPgn) {
  const Database db =
      parse_dbc(std::string(FIXTURE) +
                    // A third EEC1 and two messages sharing one identifier (one hides the other).
                    "BO_ 2565866750 EEC1_C: 8 Engine\nBO_ 2566844672 D1: 8 X\nBO_ 2566844672 D2: 8 X\n"
                    "BA_ \"ProtocolType\" \"J1939\";\n",
                "j.dbc");
  EXPECT_EQ(
      MessageMatcher(db, false).warnings(),
      (std::vector<std::string>{
          "messages EEC1 (0x0CF004FE), EEC1_B (0x0CF00401) and EEC1_C (0x18F004FE) share PGN 61444 (0xF004); "
          "a frame of it that no identifier matches goes to the one with the frame's source address, else to "
          "EEC1_C",
          "messages Other (0x18FEF1FE) and D2 (0x18FEF100) share PGN 65265 (0xFEF1); a frame of it that no "
          "identifier matches goes to the one with the frame's source address, else to D2",
      }));
  // A generated database with a dozen senders of one PGN: ten are named, the rest counted.
  std::vector<Message> senders(12);
  std::string named;
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i].name = "S" + std::to_string(i);
    senders[i].frame_id = 0x18FEF100 + static_cast<std::uint32_t>(i);
    senders[i].extended = true;
    if (i < 10) named += (i > 0 ? ", S" : "S") + std::to_string(i) + " (0x18FEF10" + "0123456789"[i] + ")";
  }
  EXPECT_EQ(
      MessageMatcher(DbcBuilder::build(std::move(senders)), true).warnings(),
      (std::vector<std::string>{"messages " + named +
                                " and 2 more share PGN 65265 (0xFEF1); a frame of it that no identifier "
                                "matches goes to the one with the frame's source address, else to S11"}));
  // No J1939 message, and no extended one for --j1939.
  const Database standard = parse_dbc("BO_ 256 Plain: 8 X\nBO_ 2047 Last: 8 X\n", "s.dbc");
  EXPECT_TRUE(MessageMatcher(standard, false).warnings().empty());
  EXPECT_FALSE(MessageMatcher(standard, true).matches_by_pgn());
  EXPECT_EQ(
      MessageMatcher(standard, true).warnings(),
      (std::vector<std::string>{"--j1939: the database has no extended (29-bit) message; frames are matched "
                                "by their whole identifier only"}));
}

}  // namespace
}  // namespace tavrel
