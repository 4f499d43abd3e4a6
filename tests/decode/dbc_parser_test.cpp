#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "decode/dbc.h"
#include "decode/text_encoding.h"
#include "test_support.h"

namespace tavrel {
namespace {

const Signal& signal_named(const Message& m, std::string_view name) {
  for (const Signal& s : m.signals) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no signal " + std::string(name) + " in " + m.name);
}

std::vector<std::string> names(const std::vector<Signal>& signals) {
  std::vector<std::string> out;
  for (const Signal& s : signals) out.push_back(s.name);
  return out;
}

TEST(DbcParser, ReadsEveryFieldOfMessagesAndSignals) {
  const Database db = parse_dbc(R"(VERSION "1.0"
BU_: ECU Dash
BO_ 2566844926 Engine: 8 ECU
 SG_ Rpm : 7|16@0+ (0.25,-40.5) [-40.5|16343.25] "rpm" Dash,ECU
 SG_ Temp : 16|12@1- (1E-005,1.0) [0|1] "degC"  Dash
BO_ 1785 Big: 64 ECU
)",
                                "t.dbc");
  ASSERT_EQ(db.messages().size(), 2u);
  const Message& engine = db.messages()[0];
  EXPECT_EQ(engine.name, "Engine");
  EXPECT_EQ(engine.frame_id, 0x18FEF1FEu);  // 2566844926 with bit 31 cleared
  EXPECT_TRUE(engine.extended);
  EXPECT_EQ(engine.size, 8u);
  EXPECT_EQ(names(engine.signals), (std::vector<std::string>{"Rpm", "Temp"}));

  const Signal& rpm = engine.signals[0];
  EXPECT_EQ(rpm.start_bit, 7);
  EXPECT_EQ(rpm.length, 16);
  EXPECT_EQ(rpm.byte_order, ByteOrder::BigEndian);
  EXPECT_FALSE(rpm.is_signed);
  EXPECT_EQ(rpm.plan.factor, 0.25);
  EXPECT_EQ(rpm.plan.offset, -40.5);
  EXPECT_EQ(rpm.factor, "0.25");
  EXPECT_EQ(rpm.offset, "-40.5");
  EXPECT_EQ(rpm.minimum, -40.5);
  EXPECT_EQ(rpm.maximum, 16343.25);
  EXPECT_EQ(rpm.unit, "rpm");
  EXPECT_EQ(rpm.value_type, ValueType::Integer);

  const Signal& temp = engine.signals[1];
  EXPECT_EQ(temp.byte_order, ByteOrder::LittleEndian);
  EXPECT_TRUE(temp.is_signed);
  EXPECT_EQ(temp.plan.factor, 1e-5);
  EXPECT_EQ(temp.factor, "1E-005");
  EXPECT_EQ(temp.offset, "1.0");

  // An identifier above 0x7FF without the extended flag is still a message, and CAN FD sizes stay.
  const Message& big = db.messages()[1];
  EXPECT_EQ(big.frame_id, 1785u);
  EXPECT_FALSE(big.extended);
  EXPECT_EQ(big.size, 64u);
  EXPECT_EQ(db.signal_count(), 2u);
}

TEST(DbcParser, AcceptsStatementsInAnyOrderWithAnyLayout) {
  // References before their message, no header, CRLF, tabs, runs of blanks, comments, a comment
  // string spanning lines with keywords and escaped quotes in it, no final newline.
  const std::string text =
      "// exported by hand\r\n"
      "VAL_ 100 Mode 0 \"Off\" 1 \"On\" ;\r\n"
      "SIG_VALTYPE_ 100 Level : 1;\r\n"
      "CM_ SG_ 100 Mode \"first line\r\nBO_ 999 Fake: 8 X\r\n SG_ \\\"quoted\\\" \";\r\n"
      "BO_   100   Panel :  8   Vector__XXX\r\n"
      "\tSG_  Mode  :  0|2@1+   ( 1 , 0 )   [ 0 | 3 ]   \"\"   Vector__XXX\r\n"
      "  SG_ 0_COUNTER : 8|4@1+ (1,0) [0|15] \"\" Vector__XXX\r\n"
      "SG_ Level : 32|32@1- (1,0) [0|0] \"%\" Vector__XXX\r\n"
      "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;";
  const Database db = parse_dbc(text, "t.dbc");
  ASSERT_EQ(db.messages().size(), 1u);
  const Message& panel = db.messages()[0];
  EXPECT_EQ(names(panel.signals), (std::vector<std::string>{"Mode", "0_COUNTER", "Level"}));
  EXPECT_EQ(signal_named(panel, "Level").value_type, ValueType::Float32);
  const Signal& mode = signal_named(panel, "Mode");
  ASSERT_NE(mode.value_table.find(std::int64_t{1}), nullptr);
  EXPECT_EQ(*mode.value_table.find(std::int64_t{1}), "On");
}

TEST(DbcParser, ReadsHeaderSectionsAndSkipsStatementsItDoesNotUse) {
  const Database db = parse_dbc(R"(VERSION ""
NS_ :
	NS_DESC_
	CM_
	BA_DEF_
	VAL_TABLE_
	SG_MUL_VAL_

BS_: 500 : 12, 34

BU_: ECU
	Dash _delete
VAL_TABLE_ OnOff 1 "On" 0 "Off" ;
BO_ 10 Msg: 8 ECU
 SG_ Sig : 0|8@1+ (1,0) [0|255] "" Dash
BO_TX_BU_ 10 : ECU,Dash;
EV_ Env: 0 [0|10] "" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;
ENVVAR_DATA_ Env: 4;
SGTYPE_ T : 8@1+ (1,0) [0|0] "" 0, OnOff;
VAL_ Env 0 "zero" 1 "one";
CM_ "database comment";
CM_ BU_ ECU "node";
CM_ BO_ 10 "message";
BA_DEF_ SG_ "SPN" INT 0 524287;
BA_DEF_REL_ BU_SG_REL_ "Rel" INT 0 1;
BA_DEF_DEF_ "SPN" 0;
BA_DEF_DEF_REL_ "Rel" 0;
BA_ "SPN" SG_ 10 Sig 1234;
BA_REL_ "Rel" BU_SG_REL_ Dash SG_ 10 Sig 1;
SIG_GROUP_ 10 Group 1 : Sig;
CAT_DEF_ 1 "category" 0;
FUTURE_STATEMENT_ 1 2 "three" (4) [5];
)",
                                "t.dbc");
  ASSERT_EQ(db.messages().size(), 1u);
  EXPECT_EQ(names(db.messages()[0].signals), (std::vector<std::string>{"Sig"}));
  // A named table reaches a signal only through VAL_.
  EXPECT_TRUE(db.messages()[0].signals[0].value_table.empty());
}

TEST(DbcParser, ReadsMultiplexerIndicatorsAndValueRanges) {
  const Database db = parse_dbc(R"(BO_ 2147483649 Mux: 8 X
 SG_ Top M : 0|8@1+ (1,0) [0|0] "" X
 SG_ Sub m12M : 8|8@1+ (1,0) [0|0] "" X
 SG_ Leaf m3 : 16|8@1+ (1,0) [0|0] "" X
 SG_ Plain : 24|8@1+ (1,0) [0|0] "" X
SG_MUL_VAL_ 2147483649 Leaf Sub 2-5, 9-9;
SG_MUL_VAL_ 2147483649 Sub Top 12-12;
)",
                                "t.dbc");
  const Message& m = db.messages().at(0);
  const Signal& top = signal_named(m, "Top");
  EXPECT_TRUE(top.is_multiplexor);
  EXPECT_FALSE(top.multiplexer_value);
  const Signal& sub = signal_named(m, "Sub");
  EXPECT_TRUE(sub.is_multiplexor);
  EXPECT_EQ(sub.multiplexer_value, 12u);
  EXPECT_EQ(sub.multiplexor_name, "Top");
  const Signal& leaf = signal_named(m, "Leaf");
  EXPECT_FALSE(leaf.is_multiplexor);
  EXPECT_EQ(leaf.multiplexer_value, 3u);
  EXPECT_EQ(leaf.multiplexor_name, "Sub");
  ASSERT_EQ(leaf.mux_ranges.size(), 2u);
  EXPECT_EQ(leaf.mux_ranges[0].first, 2u);
  EXPECT_EQ(leaf.mux_ranges[0].last, 5u);
  EXPECT_EQ(leaf.mux_ranges[1].first, 9u);
  const Signal& plain = signal_named(m, "Plain");
  EXPECT_FALSE(plain.is_multiplexor);
  EXPECT_FALSE(plain.multiplexer_value);
}

TEST(DbcParser, AttachesValueTablesByRawKey) {
  const Database db = parse_dbc(R"(BO_ 1 A: 8 X
 SG_ S : 0|8@1- (1,0) [0|0] "" X
 SG_ Wide : 0|64@1+ (1,0) [0|0] "" X
 SG_ Again : 8|8@1+ (1,0) [0|0] "" X
BO_ 1 B: 8 X
 SG_ S : 0|8@1- (1,0) [0|0] "" X
VAL_ 1 S -5 "minus five" 4294967296 "2^32" 3 "three" 3 "three again";
VAL_ 1 Wide 18446744073709551615 "all ones" -1 "minus one" 2.0 "two";
VAL_ 1 Again 1 "old";
VAL_ 1 Again 2 "new";
VAL_ 1 Missing 1 "x";
VAL_ 77 S 1 "x";
)",
                                "t.dbc");
  const Signal& s = db.messages()[0].signals[0];
  EXPECT_EQ(*s.value_table.find(std::int64_t{-5}), "minus five");
  EXPECT_EQ(*s.value_table.find(std::int64_t{4294967296}), "2^32");
  EXPECT_EQ(*s.value_table.find(std::int64_t{3}), "three again");  // a key given twice keeps its last label
  EXPECT_EQ(s.value_table.find(std::uint64_t{0xFFFFFFFFFFFFFFFBu}), nullptr);  // -5 is not 2^64-5

  const Signal& wide = db.messages()[0].signals[1];
  EXPECT_EQ(*wide.value_table.find(std::numeric_limits<std::uint64_t>::max()), "all ones");
  EXPECT_EQ(*wide.value_table.find(std::int64_t{-1}), "minus one");
  EXPECT_EQ(*wide.value_table.find(std::uint64_t{2}), "two");

  // A later VAL_ for the same signal replaces the earlier table.
  const Signal& again = db.messages()[0].signals[2];
  EXPECT_EQ(again.value_table.find(std::int64_t{1}), nullptr);
  EXPECT_EQ(*again.value_table.find(std::int64_t{2}), "new");

  // A VAL_ applies to every message with that identifier.
  EXPECT_EQ(*db.messages()[1].signals[0].value_table.find(std::int64_t{-5}), "minus five");
}

TEST(DbcParser, ReplacesCutNamesByLongNameAttributes) {
  const Database db = parse_dbc(R"(BO_ 2147483653 M1234567890123456789012345678901: 8 X
 SG_ S1234567890123456789012345678901 M : 0|8@1+ (1,0) [0|0] "" X
 SG_ Short m1 : 8|8@1+ (1,0) [0|0] "" X
BA_ "SystemMessageLongSymbol" BO_ 2147483653 "M1234567890123456789012345678901_long";
BA_ "SystemSignalLongSymbol" SG_ 2147483653 S1234567890123456789012345678901 "S1234567890123456789012345678901_long";
BA_ "SystemSignalLongSymbol" SG_ 2147483653 Short "";
SG_MUL_VAL_ 2147483653 Short S1234567890123456789012345678901 1-1;
VAL_ 2147483653 S1234567890123456789012345678901 1 "one";
)",
                                "t.dbc");
  const Message& m = db.messages().at(0);
  EXPECT_EQ(m.name, "M1234567890123456789012345678901_long");
  EXPECT_EQ(names(m.signals), (std::vector<std::string>{"S1234567890123456789012345678901_long", "Short"}));
  // References written with the cut name still reach the signal.
  EXPECT_EQ(*m.signals[0].value_table.find(std::int64_t{1}), "one");
  EXPECT_EQ(m.signals[1].multiplexor_name, "S1234567890123456789012345678901_long");
  EXPECT_EQ(m.signals[1].plan.mux_parent, 0);
}

TEST(DbcParser, LeavesOutTheIndependentSignalsPseudoMessage) {
  const Database db = parse_dbc(R"(BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Loose1 : 0|8@1+ (1,0) [0|0] "" X
 SG_ Loose2 : 8|8@1+ (1,0) [0|0] "" X
BO_ 5 Real: 8 X
 SG_ Kept : 0|8@1+ (1,0) [0|0] "" X
VAL_ 3221225472 Loose1 1 "one";
)",
                                "t.dbc");
  ASSERT_EQ(db.messages().size(), 1u);
  EXPECT_EQ(db.messages()[0].name, "Real");
  EXPECT_EQ(db.signal_count(), 1u);
  EXPECT_EQ(db.find(0x40000000u), nullptr);
}

TEST(DbcLookup, MatchesTheFrameIdentifierWholeAndLetsTheLaterDuplicateWin) {
  const Database db = parse_dbc(R"(BO_ 256 First: 8 X
BO_ 2147483904 ExtendedSameNumber: 8 X
BO_ 2147483649 Ext: 8 X
BO_ 512 Dup: 8 X
BO_ 512 DupLater: 8 X
BO_ 600000 NoFlag: 8 X
)",
                                "t.dbc");
  EXPECT_EQ(db.messages().size(), 6u);  // duplicates stay in the list
  struct Case {
    std::uint32_t can_id;
    const char* message;  // nullptr: no message
  };
  const Case cases[] = {
      {256, "ExtendedSameNumber"},  // standard 0x100 and extended 0x100 share the number: the later wins
      {1, "Ext"},
      {0x80000001u, nullptr},  // no bits are masked from the logged identifier
      {512, "DupLater"},
      {600000, "NoFlag"},
      {257, nullptr},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.can_id);
    const Message* m = db.find(c.can_id);
    if (c.message == nullptr) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->name, c.message);
    }
  }
}

TEST(DbcParser, LoadsFilesWithNothingInThemAsEmptyDatabases) {
  for (const std::string_view text :
       {"", "\xEF\xBB\xBF", "  \r\n\t\n", "// only a comment\n", "VERSION \"\"\n"}) {
    SCOPED_TRACE(text);
    const Database db = parse_dbc(text, "t.dbc");
    EXPECT_TRUE(db.messages().empty());
    EXPECT_EQ(db.signal_count(), 0u);
  }
}

TEST(DbcText, KeepsUtf8AndReadsAnythingElseAsWindows1252) {
  // UTF-8 with byte-order mark, as is.
  Database db = parse_dbc(
      "\xEF\xBB\xBF"
      R"(BO_ 1 M: 8 X
 SG_ S : 0|8@1+ (1,0) [0|0] "°C" X
VAL_ 1 S 1 "Priorität";
)",
      "t.dbc");
  EXPECT_EQ(db.messages()[0].signals[0].unit, "\u00B0C");
  EXPECT_EQ(*db.messages()[0].signals[0].value_table.find(std::int64_t{1}), "Priorit\u00E4t");

  // The same bytes in Windows-1252, with the euro sign and an undefined byte.
  db = parse_dbc(
      "BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xB0"
      "C\" X\nVAL_ 1 S 1 \"Priorit\xE4t \x80\x81\";\n",
      "t.dbc");
  EXPECT_EQ(db.messages()[0].signals[0].unit, "\u00B0C");
  EXPECT_EQ(*db.messages()[0].signals[0].value_table.find(std::int64_t{1}), "Priorit\u00E4t \u20AC\u0081");
}

TEST(DbcText, MapsEveryWindows1252ByteToValidUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = cp1252_to_utf8(all);
  EXPECT_TRUE(is_valid_utf8(utf8));
  EXPECT_EQ(utf8.substr(0, 128), all.substr(0, 128));
  for (const auto& [byte, expected] : std::vector<std::pair<char, std::string>>{{'\x80', "\u20AC"},
                                                                                {'\x8D', "\u008D"},
                                                                                {'\x9F', "\u0178"},
                                                                                {'\xA0', "\u00A0"},
                                                                                {'\xFF', "\u00FF"}}) {
    EXPECT_EQ(cp1252_to_utf8(std::string(1, byte)), expected);
  }
}

TEST(DbcText, RecognisesWellFormedUtf8Only) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},         {"\xC3\xA4", true},          {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},         {"\xC0\xAF", false},         {"\xE0\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\x80", false},
      {"\xE4t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(DbcParser, ReportsWhereAndWhatWasExpected) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"BO_ x Engine: 8 ECU\n", "t.dbc:1:5: expected message id, found 'x'"},
      {"BO_ 100 Engine: 8 ECU\n SG_ Rpm : 0|16@1+ (1,0 [0|8000] \"\" ECU\n",
       "t.dbc:2:25: expected ')' after offset, found '['"},
      {"BO_ 100 Engine 8 ECU\n", "t.dbc:1:16: expected ':' after message name, found '8'"},
      {"BO_ 4294967296 E: 8 X\n", "t.dbc:1:5: message id out of range: 4294967296"},
      {"BO_ 1 E: 8 X\n SG_ S : 0|8@2+ (1,0) [0|0] \"\" X\n",
       "t.dbc:2:14: expected byte order 0 or 1 after '@', found '2'"},
      {"BO_ 1 E: 8 X\n SG_ S : 0|8@1* (1,0) [0|0] \"\" X\n",
       "t.dbc:2:15: expected '+' or '-' after byte order, found '*'"},
      {"BO_ 1 E: 8 X\n SG_ S : 0|65@1+ (1,0) [0|0] \"\" X\n",
       "t.dbc:2:12: expected signal length from 1 to 64, found '65'"},
      {"BO_ 1 E: 8 X\n SG_ S : 0|0@1+ (1,0) [0|0] \"\" X\n",
       "t.dbc:2:12: expected signal length from 1 to 64, found '0'"},
      {"BO_ 1 E: 8 X\n SG_ S x3 : 0|8@1+ (1,0) [0|0] \"\" X\n",
       "t.dbc:2:8: expected multiplexer indicator (M, m<n> or m<n>M) or ':', found 'x3'"},
      {"BO_ 1 E: 8 X\n SG_ S : 1.5|8@1+ (1,0) [0|0] \"\" X\n",
       "t.dbc:2:10: expected start bit (a whole number), found '1.5'"},
      {"BO_ 1 E: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] unit X\n",
       "t.dbc:2:29: expected unit string, found 'unit'"},
      {"BO_ 1 E: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0 \"\" X\n",
       "t.dbc:2:28: expected ']' after maximum, found string \"\""},
      {" SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n",
       "t.dbc:1:2: signal outside a message: expected BO_ before SG_"},
      {"CM_ \"never closed;\n", "t.dbc:1:5: unterminated string"},
      {"VAL_ 1 S 1 \"a\" 2 ;\n", "t.dbc:1:18: expected label after value, found ';'"},
      {"VAL_ 1 S 1 \"a\" x;\n", "t.dbc:1:16: expected ';' after value descriptions, found 'x'"},
      {"SIG_VALTYPE_ 1 S : 7;\n", "t.dbc:1:20: value type 0, 1 or 2 out of range: 7"},
      {"SG_MUL_VAL_ 1 S M 1 2;\n", "t.dbc:1:21: expected '-' in value range, found '2'"},
      {"BO_ 1 E: 8 X\nnode B\n", "t.dbc:2:1: expected a statement keyword, found 'node'"},
      {"VERSION \"\"\nNS_ :\n\tCM_\nfoo\n", "t.dbc:4:1: expected a statement keyword, found 'foo'"},
      {"CM_ \"a\nb\";\nBO_ 1 E: 8 X\nx\"two\nlines\"", "t.dbc:4:1: expected a statement keyword, found 'x'"},
      {"BO_ 1 E: 8 X\n\"two\nlines\"", "t.dbc:2:1: expected a statement keyword, found string \"two...\""},
      {"BO_ 1 E: 8 X\n{", "t.dbc:2:1: expected a statement keyword, found '{'"},
      {"VERSION \"\"\n\x01", "t.dbc:2:1: unexpected character byte 0x01"},
      {"VERSION \"ä\" ä", "t.dbc:1:13: unexpected character 'ä'"},  // columns count characters
      {"BO_ 1 E:", "t.dbc:1:9: expected message size, found end of file"},
      {"BA_ \"SystemSignalLongSymbol\" SG_ 1 S 7;", "t.dbc:1:38: expected long name string, found '7'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_dbc(c.text, "t.dbc");
      ADD_FAILURE() << "no error";
    } catch (const DbcError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(DbcParser, ReportsPositionsInWindows1252FilesByCharacter) {
  // "°" is one byte in the file and two once converted; the column counts it once.
  try {
    parse_dbc("VERSION \"\xB0\" x", "t.dbc");
    ADD_FAILURE() << "no error";
  } catch (const DbcError& e) {
    EXPECT_STREQ(e.what(), "t.dbc:1:13: expected a statement keyword, found 'x'");
  }
}

TEST(DbcParser, RefusesGarbageWithAnErrorAndNeverCrashes) {
  // Random bytes, and a valid file with random bytes overwritten: each either loads or gives one
  // error line naming the file; nothing else may happen.
  const std::string valid = R"(VERSION ""
BU_: A
BO_ 2147483649 M: 8 A
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" A
 SG_ S m1 : 7|16@0- (0.1,-5) [0|0] "u" A
VAL_ 2147483649 S 1 "one" -1 "minus";
SG_MUL_VAL_ 2147483649 S Mux 1-3;
CM_ SG_ 2147483649 S "comment";
)";
  std::mt19937_64 random(20240601);
  int errors = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      text.resize(random() % 300);
      for (char& c : text) c = static_cast<char>(random());
    } else {
      text = valid;
      for (int k = 0; k < 3; ++k) text[random() % text.size()] = static_cast<char>(random());
    }
    try {
      parse_dbc(text, "g.dbc");
    } catch (const DbcError& e) {
      ++errors;
      const std::string_view what = e.what();
      EXPECT_TRUE(what.starts_with("g.dbc:")) << what;
      EXPECT_EQ(what.find('\n'), std::string_view::npos) << what;
    }
  }
  EXPECT_GT(errors, 1000);  // random bytes are not a database
}

TEST(DbcLoad, NamesTheFileThatCannotBeRead) {
  const test::TempDir dir;
  const std::string missing = (dir / "car.dbc").string();
  const std::string folder = (dir / "folder.dbc").string();
  std::filesystem::create_directory(folder);
  const std::string broken = (dir / "broken.dbc").string();
  test::write_file(broken, std::string("BO_ 1 E: 8 X\n SG_ S : 0|8@1+ (1,0 [0|0] \"\" X\n"));
  const std::string good = (dir / "good.dbc").string();
  test::write_file(good, std::string("BO_ 1 E: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"));

  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {missing, missing + ": cannot open: No such file or directory"},
      {folder, folder + ": cannot open: is a directory"},
      {broken, broken + ":2:22: expected ')' after offset, found '['"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      load_dbc(c.path);
      ADD_FAILURE() << "no error";
    } catch (const DbcError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(load_dbc(good).signal_count(), 1u);
}

}  // namespace
}  // namespace tavrel
