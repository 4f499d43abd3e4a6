/*
 * Feeds DBC text, mostly written inline, to parse_dbc() and checks the Database that comes back:
 * messages, signals, value tables, multiplexing and the exact wording of warnings. An unreadable
 * statement is skipped with a warning as long as some message loads; in a file without messages
 * the first problem is thrown as a DbcError. Where switches matter, the parsed message goes on to
 * plan_message(), which resolves each parent to a signal index, and in one test to decode_frame().
 * Further groups cover text encodings, lookup by frame identifier, random input, load time and
 * reading from disk through load_dbc().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"
#include "dbc/text_encoding.h"
#include "decode/decoder.h"
#include "test_support.h"

namespace tavrel {
namespace {

// Returns the first signal of that name as a reference into the message, so the result is valid
// only while the Database lives. An unknown name throws, which fails the calling test with the
// name in the message instead of reading a wrong signal.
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

  // The Signal keeps factor and offset as the text found in the file, while the plan holds them as
  // doubles. That is why "1E-005" is compared as a string on the signal and as 1e-5 on the plan.
  const MessagePlan plan = plan_message(engine);
  const Signal& rpm = engine.signals[0];
  // In 7|16@0+ the parts are start bit 7, length 16, byte order 0 for big-endian and + for
  // unsigned. The second signal, with @1-, covers the opposite choice of both flags.
  EXPECT_EQ(rpm.start_bit, 7);
  EXPECT_EQ(rpm.length, 16);
  EXPECT_EQ(rpm.byte_order, ByteOrder::BigEndian);
  EXPECT_FALSE(rpm.is_signed);
  EXPECT_EQ(plan.signals[0].factor, 0.25);
  EXPECT_EQ(plan.signals[0].offset, -40.5);
  EXPECT_EQ(rpm.factor, "0.25");
  EXPECT_EQ(rpm.offset, "-40.5");
  EXPECT_EQ(rpm.minimum, -40.5);
  EXPECT_EQ(rpm.maximum, 16343.25);
  EXPECT_EQ(rpm.unit, "rpm");
  EXPECT_EQ(rpm.value_type, ValueType::Integer);

  const Signal& temp = engine.signals[1];
  EXPECT_EQ(temp.byte_order, ByteOrder::LittleEndian);
  EXPECT_TRUE(temp.is_signed);
  EXPECT_EQ(plan.signals[1].factor, 1e-5);
  EXPECT_EQ(temp.factor, "1E-005");
  EXPECT_EQ(temp.offset, "1.0");

  // An identifier above 0x7FF without the extended flag is still a message, and CAN FD sizes stay.
  const Message& big = db.messages()[1];
  EXPECT_EQ(big.frame_id, 1785u);
  EXPECT_FALSE(big.extended);
  EXPECT_EQ(big.size, 64u);
  // The count runs over the whole database: two signals in Engine and none in Big.
  EXPECT_EQ(db.signal_count(), 2u);
}

TEST(DbcParser, AcceptsStatementsInAnyOrderWithAnyLayout) {
  // References before their message, no header, CRLF, tabs, runs of blanks, comments, a comment
  // string spanning lines with keywords (not starting a line) and escaped quotes in it, no final
  // newline.
  const std::string text =
      "// exported by hand\r\n"
      "VAL_ 100 Mode 0 \"Off\" 1 \"On\" ;\r\n"
      "SIG_VALTYPE_ 100 Level : 1;\r\n"
      "CM_ SG_ 100 Mode \"first line\r\nsays BO_ 999 Fake: 8 X\r\n and SG_ \\\"quoted\\\" \";\r\n"
      "BO_   100   Panel :  8   Vector__XXX\r\n"
      "\tSG_  Mode  :  0|2@1+   ( 1 , 0 )   [ 0 | 3 ]   \"\"   Vector__XXX\r\n"
      "  SG_ 0_COUNTER : 8|4@1+ (1,0) [0|15] \"\" Vector__XXX\r\n"
      "SG_ Level : 32|32@1- (1,0) [0|0] \"%\" Vector__XXX\r\n"
      "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;";
  // VAL_ and SIG_VALTYPE_ stand before the BO_ they refer to, so the parser can only resolve such
  // references once the whole text has been read.
  const Database db = parse_dbc(text, "t.dbc");
  ASSERT_EQ(db.messages().size(), 1u);
  const Message& panel = db.messages()[0];
  // A name may begin with a digit: 0_COUNTER has to be read as one word and not as the number 0
  // followed by a name. The single message also proves that "BO_ 999 Fake" inside the comment
  // string was not taken for a statement.
  EXPECT_EQ(names(panel.signals), (std::vector<std::string>{"Mode", "0_COUNTER", "Level"}));
  // Type 1 in SIG_VALTYPE_ stands for a 32-bit float, and it overrides the integer type that the
  // signal line alone would give.
  EXPECT_EQ(signal_named(panel, "Level").value_type, ValueType::Float32);
  const Signal& mode = signal_named(panel, "Mode");
  // The pointer is asserted before it is dereferenced, since find() returns null for a key without
  // a label.
  ASSERT_NE(mode.value_table.find(std::int64_t{1}), nullptr);
  EXPECT_EQ(*mode.value_table.find(std::int64_t{1}), "On");
}

TEST(DbcParser, ReadsHeaderSectionsAndSkipsStatementsItDoesNotUse) {
  // The indented NS_ entries are themselves keywords such as CM_ and BA_, and must be read as list
  // items, not as statements. The BU_ list runs on to a second line, and one VAL_ names an
  // environment variable where a message identifier usually stands.
  const Database db = parse_dbc(R"(VERSION ""
NS_ :
	NS_DESC_
	CM_
	BA_DEF_
	VAL_TABLE_
	SG_MUL_VAL_
	BA_
	TOOL-SPECIFIC 1.0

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
  // Skipping is silent here: statements the reader has no use for, and even the unknown keyword
  // FUTURE_STATEMENT_, give no warning. Warnings are kept for text that cannot be read.
  EXPECT_EQ(db.warnings(), std::vector<std::string>{});
}

TEST(DbcParser, ReadsMultiplexerIndicatorsAndValueRanges) {
  // The three signals form a chain: Top selects Sub with 12, and Sub selects Leaf with 2 to 5 or
  // 9. Sub carries "m12M", so it is both selected and a switch.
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
  // multiplexer_value is optional, and a pure switch such as Top has none because nothing selects
  // it.
  EXPECT_FALSE(top.multiplexer_value);
  const Signal& sub = signal_named(m, "Sub");
  EXPECT_TRUE(sub.is_multiplexor);
  EXPECT_EQ(sub.multiplexer_value, 12u);
  // The parent's name comes from the SG_MUL_VAL_ line. With two switches in the message, the
  // indicator m12M alone does not say which of them selects Sub.
  EXPECT_EQ(sub.multiplexor_name, "Top");
  const Signal& leaf = signal_named(m, "Leaf");
  EXPECT_FALSE(leaf.is_multiplexor);
  EXPECT_EQ(leaf.multiplexer_value, 3u);
  EXPECT_EQ(leaf.multiplexor_name, "Sub");
  // The ranges are stored beside the indicator's own value: Leaf keeps 3 from "m3" and also gets
  // 2-5 and 9-9. A single value is written as a range with equal ends.
  ASSERT_EQ(leaf.mux_ranges.size(), 2u);
  EXPECT_EQ(leaf.mux_ranges[0].first, 2u);
  EXPECT_EQ(leaf.mux_ranges[0].last, 5u);
  EXPECT_EQ(leaf.mux_ranges[1].first, 9u);
  const Signal& plain = signal_named(m, "Plain");
  EXPECT_FALSE(plain.is_multiplexor);
  EXPECT_FALSE(plain.multiplexer_value);
}

TEST(DbcParser, AttachesValueTablesByRawKey) {
  // Both messages have identifier 1, and the last two VAL_ lines name a signal and a message that
  // do not exist. Those two must not stop the load or disturb the tables of the others.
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
  // 4294967296 is 2^32, so a key cut to 32 bits would turn into 0 and this lookup would fail.
  EXPECT_EQ(*s.value_table.find(std::int64_t{4294967296}), "2^32");
  EXPECT_EQ(*s.value_table.find(std::int64_t{3}), "three again");  // a key given twice keeps its last label
  EXPECT_EQ(s.value_table.find(std::uint64_t{0xFFFFFFFFFFFFFFFBu}), nullptr);  // -5 is not 2^64-5

  // The keys 18446744073709551615 and -1 have the same 64 bits, yet they are separate entries with
  // their own labels. The type passed to find(), signed or unsigned, therefore matters for such
  // values.
  const Signal& wide = db.messages()[0].signals[1];
  EXPECT_EQ(*wide.value_table.find(std::numeric_limits<std::uint64_t>::max()), "all ones");
  EXPECT_EQ(*wide.value_table.find(std::int64_t{-1}), "minus one");
  // The key was written as 2.0: a number with a zero fraction counts as the whole key 2. It was
  // stored without a sign and is found through the unsigned lookup too.
  EXPECT_EQ(*wide.value_table.find(std::uint64_t{2}), "two");

  // A later VAL_ for the same signal replaces the earlier table.
  const Signal& again = db.messages()[0].signals[2];
  EXPECT_EQ(again.value_table.find(std::int64_t{1}), nullptr);
  EXPECT_EQ(*again.value_table.find(std::int64_t{2}), "new");

  // A VAL_ applies to every message with that identifier.
  EXPECT_EQ(*db.messages()[1].signals[0].value_table.find(std::int64_t{-5}), "minus five");
}

TEST(DbcParser, ReplacesCutNamesByLongNameAttributes) {
  // The names given in BO_ and SG_ are 32 characters long, and the BA_ lines supply the full ones.
  // SG_MUL_VAL_ and VAL_ come after those lines and still use the cut names, so the cut name must
  // stay usable as a key until every reference is resolved.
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
  // An empty long name is ignored, so Short keeps the name from its signal line.
  EXPECT_EQ(names(m.signals), (std::vector<std::string>{"S1234567890123456789012345678901_long", "Short"}));
  // References written with the cut name still reach the signal.
  EXPECT_EQ(*m.signals[0].value_table.find(std::int64_t{1}), "one");
  // The parent was written with its cut name, but the stored name is the long one; otherwise
  // plan_message() could not match it to signal 0 in the next check.
  EXPECT_EQ(m.signals[1].multiplexor_name, "S1234567890123456789012345678901_long");
  EXPECT_EQ(plan_message(m).signals[1].mux_parent, 0);
}

TEST(DbcParser, LeavesOutTheIndependentSignalsPseudoMessage) {
  // 3221225472 is 0xC0000000. The pseudo-message is dropped together with both of its signals, and
  // a VAL_ that refers to it does no harm.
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
  // 0x40000000 is what remains of the identifier once bit 31 is cleared, so a leftover entry in
  // the lookup would be found here.
  EXPECT_EQ(test::matched_message(db, 0x40000000u), nullptr);
}

TEST(DbcLookup, MatchesTheFrameIdentifierWholeAndLetsTheLaterDuplicateWin) {
  // 2147483904 is 0x80000100, which becomes 0x100 once the extended flag is cleared, the same
  // number as the standard message 256. 2147483649 becomes 1 in the same way.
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
    // The trace names the identifier in a failure, since the cases share one loop.
    SCOPED_TRACE(c.can_id);
    const Message* m = test::matched_message(db, c.can_id);
    if (c.message == nullptr) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->name, c.message);
    }
  }
}

TEST(DbcParser, LoadsFilesWithNothingInThemAsEmptyDatabases) {
  // Nothing here is unreadable, so an empty Database is the right result and not an error. Text
  // without messages that also holds something unreadable is refused instead, as a later test
  // shows.
  for (const std::string_view text :
       {"", "\xEF\xBB\xBF", "  \r\n\t\n", "// only a comment\n", "VERSION \"\"\n"}) {
    SCOPED_TRACE(text);
    const Database db = parse_dbc(text, "t.dbc");
    EXPECT_TRUE(db.messages().empty());
    EXPECT_EQ(db.signal_count(), 0u);
  }
}

/// `text` in UTF-16 with a byte-order mark.
std::string utf16(std::u16string_view text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  // Each 16-bit unit is split into two bytes on its own, so U+C18D becomes 8D C1 in little-endian
  // order and C1 8D in big-endian order. A surrogate pair would simply pass through as two units.
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    out += little_endian ? low : high;
    out += little_endian ? high : low;
  }
  return out;
}

TEST(DbcText, ReadsEachStringAsUtf8OrInTheFilesLegacyEncoding) {
  // The encoding is the one named by the caller for strings that are not UTF-8. The fields after
  // it are the expected results in UTF-8, whatever the input was written in.
  struct Case {
    const char* what;
    std::string text;
    std::string encoding;
    std::string name, unit, label;
    std::vector<std::string> warnings;
  };
  const std::string parking_utf8 = "\xEC\xA3\xBC\xEC\xB0\xA8";  // 주차
  const std::string parking_cp949 = "\xC1\xD6\xC2\xF7";         // 주차 in CP949
  // The same small file as the one built by file() below, as UTF-16 units. Its name, unit and
  // label all lie outside ASCII, so each of them shows whether the conversion reached it.
  const std::u16string utf16_file =
      u"BO_ 1 M: 8 X\n SG_ \uC18D\uB3C4 : 0|8@1+ (1,0) [0|0] \"\u00B0C\" X\nVAL_ 1 \uC18D\uB3C4 1 "
      u"\"\uC8FC\uCC28\";\n";
  // The name goes into the file twice, in SG_ and in VAL_. That explains the count of 4 strings in
  // the CP949 case: the name twice, the unit and the label.
  auto file = [](const std::string& name, const std::string& unit, const std::string& label) {
    return "BO_ 1 M: 8 X\n SG_ " + name + " : 0|8@1+ (1,0) [0|0] \"" + unit + "\" X\nVAL_ 1 " + name +
           " 1 \"" + label + "\";\n";
  };
  const Case cases[] = {
      {"UTF-8 with byte-order mark",
       "\xEF\xBB\xBF" + file("S",
                             "\xC2\xB0"
                             "C",
                             "Priorit\xC3\xA4t"),
       "",
       "S",
       "\u00B0C",
       "Priorit\u00E4t",
       {}},
      // One Latin-1 unit no longer turns the UTF-8 labels of the file into mojibake.
      {"UTF-8 and Windows-1252 mixed",
       file("S",
            "\xB0"
            "C",
            parking_utf8),
       "",
       "S",
       "\u00B0C",
       parking_utf8,
       {"t.dbc: warning: 1 string not in UTF-8 was read as Windows-1252"}},
      {"Windows-1252 with its euro sign and an undefined byte",
       file("S", "\x80\x81", "Priorit\xE4t"),
       "",
       "S",
       "\u20AC\u0081",
       "Priorit\u00E4t",
       {"t.dbc: warning: 2 strings not in UTF-8 were read as Windows-1252"}},
      // Named, the encoding is the file's: 창 in CP949 (C3 A2) is valid UTF-8 ("â") too.
      {"CP949 names and strings, one also valid UTF-8",
       file("\xBC\xD3\xB5\xB5",
            "\xA1\xC6"
            "C",
            "\xC3\xA2"),
       "cp949",
       "\xEC\x86\x8D\xEB\x8F\x84",
       "\u00B0C",
       "\xEC\xB0\xBD",
       {"t.dbc: warning: 4 strings not in UTF-8 were read as cp949"}},
      {"CP949 label",
       file("S", "", parking_cp949),
       "cp949",
       "S",
       "",
       parking_utf8,
       {"t.dbc: warning: 1 string not in UTF-8 was read as cp949"}},
      {"UTF-16, little-endian",
       utf16(utf16_file, true),
       "",
       "\xEC\x86\x8D\xEB\x8F\x84",
       "\u00B0C",
       parking_utf8,
       {}},
      {"UTF-16, big-endian, a legacy encoding named",
       utf16(utf16_file, false),
       "cp949",
       "\xEC\x86\x8D\xEB\x8F\x84",
       "\u00B0C",
       parking_utf8,
       {}},
      // Some tools write UTF-16 without a byte-order mark.
      {"UTF-16, little-endian, no byte-order mark",
       utf16(utf16_file, true).substr(2),
       "",
       "\xEC\x86\x8D\xEB\x8F\x84",
       "\u00B0C",
       parking_utf8,
       {}},
      {"UTF-16, big-endian, no byte-order mark",
       utf16(utf16_file, false).substr(2),
       "",
       "\xEC\x86\x8D\xEB\x8F\x84",
       "\u00B0C",
       parking_utf8,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Warnings count strings and not bytes, and UTF-16 input gives none even when a legacy
    // encoding is named, because that encoding is not needed there.
    const Database db = parse_dbc(c.text, "t.dbc", DbcReadOptions{c.encoding});
    ASSERT_EQ(db.signal_count(), 1u);
    const Signal& s = db.messages()[0].signals[0];
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.unit, c.unit);
    ASSERT_NE(s.value_table.find(std::int64_t{1}), nullptr);  // the VAL_ found its signal by name
    EXPECT_EQ(*s.value_table.find(std::int64_t{1}), c.label);
    EXPECT_EQ(db.warnings(), c.warnings);
  }
}

TEST(DbcText, RefusesAnEncodingIconvDoesNotKnow) {
  try {
    // The text is plain ASCII and needs no conversion, yet the unknown encoding is still refused.
    // A mistyped name thus fails at once and not only on the first file with a foreign character.
    parse_dbc("BO_ 1 M: 8 X\n", "t.dbc", DbcReadOptions{"no-such-encoding"});
    ADD_FAILURE() << "no error";
  } catch (const DbcError& e) {
    EXPECT_STREQ(e.what(), "t.dbc: unknown text encoding 'no-such-encoding'");
  }
}

TEST(DbcText, MapsEveryWindows1252ByteToValidUtf8) {
  std::string all;
  // The counter is an int because a char could not reach 256 and the loop would never end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = cp1252_to_utf8(all);
  EXPECT_TRUE(is_valid_utf8(utf8));
  // The lower 128 bytes are ASCII and keep their single byte, so the same offsets apply to input
  // and output.
  EXPECT_EQ(utf8.substr(0, 128), all.substr(0, 128));
  // Bytes 0x80 to 0x9F differ from Latin-1: 0x80 is the euro sign. 0x8D has no character assigned
  // and becomes the control code of the same number, so no byte is lost or rejected. From 0xA0 on,
  // the byte value is the code point.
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
  // Besides the overlong forms, the invalid cases are a lead byte with nothing after it, the
  // surrogate U+D800, a code point above U+10FFFF, a lone continuation byte, and a lead byte
  // followed by an ASCII letter.
  const Case cases[] = {
      {"plain", true},         {"\xC3\xA4", true},          {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},         {"\xC0\xAF", false},         {"\xE0\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\x80", false},
      {"\xE4t", false},
  };
  for (const Case& c : cases) {
    // The raw bytes are not printable text, so PrintToString() escapes them for the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

/// The loaded messages in one line: "E(A,B) F()".
std::string summary(const Database& db) {
  std::string out;
  for (const Message& m : db.messages()) {
    if (!out.empty()) out += ' ';
    out += m.name + '(';
    for (std::size_t i = 0; i < m.signals.size(); ++i) out += (i > 0 ? "," : "") + m.signals[i].name;
    out += ')';
  }
  return out;
}

// Placed after a broken statement, this line proves that the reader found its way back to the next
// one and still knows which message it is in.
constexpr std::string_view GOOD_SIGNAL = " SG_ Good : 8|8@1+ (1,0) [0|0] \"\" X\n";

TEST(DbcRecovery, SkipsWhatCannotBeReadWithAWarningAndLoadsTheRest) {
  struct Case {
    std::string text;
    std::string loaded;
    std::vector<std::string> warnings;
  };
  const std::string e = "BO_ 1 E: 8 X\n";
  const std::string good(GOOD_SIGNAL);
  const Case cases[] = {
      // A signal in the middle of its message: the next signal of the block still belongs to it.
      {e + " SG_ Rpm : 0|16@1+ (1,0 [0|8000] \"\" ECU\n" + good,
       "E(Good)",
       {"t.dbc:2:25: warning: expected ')' after offset, found '['; signal Rpm skipped"}},
      // At the end of the file, cut off.
      {e + good + " SG_ Rpm : 0|16@1+ (1,",
       "E(Good)",
       {"t.dbc:3:23: warning: expected offset, found end of file; signal Rpm skipped"}},
      // A message header: its signals go with it, the next message loads.
      {"BO_ x F: 8 X\n SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" X\n" + e + good,
       "E(Good)",
       {"t.dbc:1:5: warning: expected message id, found 'x'; message and its signals skipped"}},
      {e + good +
           "BO_ 2 F 8 X\n SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" X\nBO_ 4294967296 G: 8 X\nBO_ 3 H: 8 X\n" + good,
       "E(Good) H(Good)",
       {"t.dbc:3:9: warning: expected ':' after message name, found '8'; message F and its signals skipped",
        "t.dbc:5:5: warning: message id out of range: 4294967296; message and its signals skipped"}},
      {e + " SG_ S : 0|8@2+ (1,0) [0|0] \"\" X\n" + " SG_ T : 0|8@1* (1,0) [0|0] \"\" X\n" +
           " SG_ U : 0|0@1+ (1,0) [0|0] \"\" X\n" + " SG_ V x3 : 0|8@1+ (1,0) [0|0] \"\" X\n" +
           " SG_ W : 1.5|8@1+ (1,0) [0|0] \"\" X\n" + " SG_ Y : 0|8@1+ (1,0) [0|0] unit X\n" +
           " SG_ Z : 0|8@1+ (1,0) [0|0 \"\" X\n" + " SG_ N : -1|16@0+ (1,0) [0|0] \"\" X\n" + good,
       "E(Good)",
       {"t.dbc:2:14: warning: expected byte order 0 or 1 after '@', found '2'; signal S skipped",
        "t.dbc:3:15: warning: expected '+' or '-' after byte order, found '*'; signal T skipped",
        "t.dbc:4:12: warning: expected signal length of 1 or more, found '0'; signal U skipped",
        "t.dbc:5:8: warning: expected multiplexer indicator (M, m<n> or m<n>M) or ':', found 'x3'; signal V "
        "skipped",
        "t.dbc:6:10: warning: expected start bit (a whole number), found '1.5'; signal W skipped",
        "t.dbc:7:29: warning: expected unit string, found 'unit'; signal Y skipped",
        "t.dbc:8:28: warning: expected ']' after maximum, found string \"\"; signal Z skipped",
        "t.dbc:9:10: warning: expected start bit (0 or more), found '-1'; signal N skipped"}},
      // Statements after the messages.
      {" SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n" + e + good +
           "VAL_ 1 Good 1 \"a\" 2 ;\nVAL_ 1 Good 1 \"a\" x;\nSIG_VALTYPE_ 1 Good : 7;\nSG_MUL_VAL_ 1 Good M "
           "1 2;\n"
           "BA_ \"SystemSignalLongSymbol\" SG_ 1 Good 7;\nVAL_ 1 Good 3 \"kept\";\n",
       "E(Good)",
       {"t.dbc:1:2: warning: signal outside a message: expected BO_ before SG_; signal skipped",
        "t.dbc:4:21: warning: expected label after value, found ';'; value descriptions of Good skipped",
        "t.dbc:5:19: warning: expected ';' after value descriptions, found 'x'; value descriptions of Good "
        "skipped",
        "t.dbc:6:23: warning: value type 0, 1 or 2 out of range: 7; value type of Good skipped",
        "t.dbc:7:24: warning: expected '-' in value range, found '2'; multiplexor values of Good skipped",
        "t.dbc:8:41: warning: expected long name string, found '7'; long name skipped"}},
      // Words and characters that start no statement; strings never closed.
      {e + "node B\n" + good + "{ \x01\n" + good + "VERSION \"\xC3\xA4\" \x02\n" + good +
           "CM_ \"never closed;\n",
       // Three signals of one name: told apart after the reader's own warnings.
       "E(Good,Good~2,Good~3)",
       {"t.dbc:2:1: warning: expected a statement keyword, found 'node'; everything up to the next statement "
        "skipped",
        "t.dbc:4:1: warning: expected a statement keyword, found '{'; everything up to the next statement "
        "skipped",
        "t.dbc:6:13: warning: unexpected character byte 0x02; everything up to the next statement skipped",
        "t.dbc:8:5: warning: unterminated string; CM_ statement skipped",
        "t.dbc: warning: message E (standard 0x1) has more than one signal named Good; this one is read as "
        "Good~2",
        "t.dbc: warning: message E (standard 0x1) has more than one signal named Good; this one is read as "
        "Good~3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Database db = parse_dbc(c.text, "t.dbc");
    // The number of messages and the signals in them are compared in one string, so a signal
    // attached to the wrong message shows up as well as a missing one.
    EXPECT_EQ(summary(db), c.loaded);
    EXPECT_EQ(db.warnings(), c.warnings);
  }
  // The value table of the last VAL_ reached the signal.
  const Database db = parse_dbc(cases[5].text, "t.dbc");
  ASSERT_NE(db.messages()[0].signals[0].value_table.find(std::int64_t{3}), nullptr);
}

// What one quote too many or too few, a comment never closed or line ends of another system must
// not do: swallow statements without a word. Four messages, a comment and a value table; each case
// spoils the file one way and says what still loads and what the warnings say.
TEST(DbcRecovery, StrayQuotesUnclosedCommentsAndOddLineEndsCostOnlyWhatTheWarningsSay) {
  const std::string head =
      "VERSION \"\"\n"
      "BO_ 100 Engine: 8 ECU\n"
      " SG_ Rpm : 0|16@1+ (1,0) [0|8000] \"rpm\" ECU\n"
      " SG_ Temp : 16|8@1+ (1,-40) [-40|215] \"degC\" ECU\n"
      "BO_ 200 Gearbox: 8 TCU\n"
      " SG_ Gear : 0|8@1+ (1,0) [0|255] \"\" TCU\n"
      "BO_ 300 Brake: 8 ECU\n"
      " SG_ Pressed : 0|1@1+ (1,0) [0|1] \"\" ECU\n";
  // The CM_ string spans two lines, which is valid. The reader therefore cannot end every string
  // at the line end, and has to tell this one from a string whose closing quote is missing.
  const std::string tail =
      "BO_ 400 Dash: 8 ECU\n"
      " SG_ Lamp : 0|1@1+ (1,0) [0|1] \"\" ECU\n"
      "CM_ SG_ 100 Rpm \"Engine speed\nat the crankshaft\";\n"
      "VAL_ 200 Gear 0 \"Park\" 1 \"Drive\";\n";
  const std::string whole = "Engine(Rpm,Temp) Gearbox(Gear) Brake(Pressed) Dash(Lamp) Gear=Park,Drive";
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    // Replaces the first match only. The pattern has to occur in the text: find() would otherwise
    // return npos, and replace() throws std::out_of_range for that position.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Widens ASCII by adding a zero byte after each character, or before it for big-endian, and
  // writes no byte-order mark. The reader has to recognise the encoding from the pattern of zero
  // bytes.
  const auto utf16 = [](const std::string& ascii, bool little) {
    std::string out;
    for (const char c : ascii) {
      out += little ? c : '\0';
      out += little ? '\0' : c;
    }
    return out;
  };
  std::string cr_only = head + tail;
  // The line break inside the CM_ string changes too, so the text holds no LF at all.
  std::replace(cr_only.begin(), cr_only.end(), '\n', '\r');
  struct Case {
    const char* what;
    std::string text;
    std::string loaded;
    std::vector<std::string> warnings;
  };
  // In the unclosed comment case the hidden part is the inserted line plus the five lines of the
  // tail, which makes the 6 lines of the warning. The VAL_ line is among them, so the Gear labels
  // are missing from the expected text.
  const Case cases[] = {
      {"as written", head + tail, whole, {}},
      // The inch mark closes the string; the quote after "wide" would have run to the VAL_ line's.
      {"a stray quote in a comment",
       head + "CM_ BO_ 300 \"Bore 3.5\" wide\";\n" + tail,
       whole,
       {"t.dbc:9:28: warning: unterminated string; CM_ statement skipped"}},
      {"a unit without its closing quote",
       replaced(head + tail, "\"degC\"", "\"degC"),
       "Engine(Rpm) Gearbox(Gear) Brake(Pressed) Dash(Lamp) Gear=Park,Drive",
       {"t.dbc:4:39: warning: unterminated string; signal Temp skipped"}},
      {"a comment never closed",
       head + "/* Dash is new\n" + tail,
       "Engine(Rpm,Temp) Gearbox(Gear) Brake(Pressed)",
       {"t.dbc:9:1: warning: '/*' is never closed: the comment hides the rest of the file, 6 lines"}},
      {"CR line ends", cr_only, whole, {}},
      {"UTF-16, little-endian, no byte-order mark", utf16(head + tail, true), whole, {}},
      {"UTF-16, big-endian, no byte-order mark", utf16(head + tail, false), whole, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Database db = parse_dbc(c.text, "t.dbc");
    std::string loaded = summary(db);
    for (const Message& m : db.messages()) {
      for (const Signal& s : m.signals) {
        if (s.value_table.empty()) continue;
        loaded += " " + s.name + "=";
        // Keys 0 and 1 are the ones the tail defines. A missing label is shown as "?", so a
        // damaged table gives a readable difference and not a null dereference.
        for (std::int64_t key = 0; key < 2; ++key) {
          const std::string* label = s.value_table.find(key);
          loaded += (key > 0 ? "," : "") + (label != nullptr ? *label : "?");
        }
      }
    }
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(db.warnings(), c.warnings);
  }
}

// A NUL in a label (the padding of a C string) would reach a CSV cell: it is left out, with a
// warning.
TEST(DbcRecovery, NulBytesInStringsAreLeftOut) {
  // The length 78 is passed because the literal holds NUL bytes, and a std::string built from the
  // pointer alone would stop at the first one. It has to be counted again whenever the text
  // changes.
  const Database db = parse_dbc(std::string("BO_ 1 E: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                            "VAL_ 1 S 0 \"Park\0\0\" 1 \"Dr\0ive\";\n",
                                            78),
                                "t.dbc");
  const ValueTable& table = db.messages()[0].signals[0].value_table;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(*table.find(std::int64_t{0}), "Park");
  EXPECT_EQ(*table.find(std::int64_t{1}), "Drive");
  // There is one warning per string, although the first string holds two NULs. The column is that
  // of the opening quote, and the NULs before the second string still count as columns: 12 and 23.
  EXPECT_EQ(db.warnings(),
            (std::vector<std::string>{"t.dbc:3:12: warning: NUL bytes in the string are left out",
                                      "t.dbc:3:23: warning: NUL bytes in the string are left out"}));
}

TEST(DbcRecovery, RefusesAFileWithoutMessagesInWhichSomethingCannotBeRead) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The pseudo-message for independent signals does not count as a message, so the last case is
  // refused as well. The PNG case shows a byte that is not UTF-8 read as Windows-1252: 0x89
  // appears as the per mille sign in the error. In the NUL case the literal is split so that the B
  // is not taken as part of the hex escape.
  const Case cases[] = {
      {"VERSION \"\"\nNS_ :\n\tCM_\nfoo\n", "t.dbc:4:1: expected a statement keyword, found 'foo'"},
      {"CM_ \"never closed;\n", "t.dbc:1:5: unterminated string"},
      {std::string_view("\0\x01\xff"
                        "BO_",
                        6),
       "t.dbc:1:1: unexpected character byte 0x00"},
      {"\x89PNG\r\n\x1a\n", "t.dbc:1:1: expected a statement keyword, found '\xE2\x80\xB0PNG'"},
      {"BO_ 1 E:", "t.dbc:1:9: expected message size, found end of file"},
      {"BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nbad\n",
       "t.dbc:3:1: expected a statement keyword, found 'bad'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    try {
      const Database db = parse_dbc(c.text, "t.dbc");
      // Reaching this line means the text was accepted; the summary shows what was read from it.
      ADD_FAILURE() << "loaded: " << summary(db);
    } catch (const DbcError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(DbcRecovery, CountsColumnsInCharactersWhateverTheEncoding) {
  // "°" is one byte in Windows-1252 and two in UTF-8: one column either way.
  for (const std::string_view text : {std::string_view("BO_ 1 E: 8 X\nVERSION \"\xB0\" x"),
                                      std::string_view("BO_ 1 E: 8 X\nVERSION \"\xC2\xB0\" x")}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const Database db = parse_dbc(text, "t.dbc");
    // back() must not be called on an empty vector, hence the assertion. Only the last warning is
    // compared, because the one-byte text may add another about its encoding.
    ASSERT_FALSE(db.warnings().empty());
    EXPECT_EQ(db.warnings().back(),
              "t.dbc:2:13: warning: expected a statement keyword, found 'x'; everything up to the next "
              "statement skipped");
  }
}

TEST(DbcShapes, ReadsWhatTheAuthorPlainlyMeant) {
  const Database db = parse_dbc(
      "/* A licence header\n BO_ 9 NotAMessage: 8 X\n*/\n"
      "BO_ 100 Mux: 8 X\n"
      " SG_ Top M : 0|8@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Sub m : 8|8@1+ (1,0) [0|0] \"\" *\n"              // bare m: a switch, SG_MUL_VAL_ says
      " SG_ Leaf m : 16|8@1+ (1,0) [0|0] \"\" X Y, Z *, 3\n"  // bare m with its own ranges
      " SG_ Inner M : 24|8@1+ (1,0) [0|0] \"\" X\n"           // "M", but placed under Sub below
      " SG_ Deep m5 : 32|8@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Lonely m : 40|8@1+ (1,0) [0|0] \"\" X\n"  // bare m that nothing names
      "// a comment line between signals\n"
      " SG_ Text : 24|1600@1+ (1,0) [0|0] \"\" X\n"
      "SG_MUL_VAL_ 100 Sub Top 1-1;\n"
      "SG_MUL_VAL_ 100 Leaf Sub 2-3;\n"
      "SG_MUL_VAL_ 100 Inner Sub 4-4;\n"
      "SG_MUL_VAL_ 100 Deep Inner 5-5;\n",
      "t.dbc");
  // The checks below index signals by position and so need these seven in this order. The single
  // message also shows that the BO_ inside the block comment was not read.
  ASSERT_EQ(summary(db), "Mux(Top,Sub,Leaf,Inner,Deep,Lonely,Text)");
  const Message& m = db.messages()[0];
  struct Expected {
    const char* name;
    bool is_multiplexor;
    std::int32_t parent;  // index of the selecting switch, -1 for none
  };
  // A switch is recognised from the SG_MUL_VAL_ lines as well as from M: Sub has a bare m but
  // selects Leaf and Inner, so it becomes one. Inner is marked M as if it stood at the top, yet
  // its line puts it under Sub, at index 1. Lonely is named by no line and ends up without a
  // parent.
  const Expected expected[] = {{"Top", true, -1},  {"Sub", true, 0},   {"Leaf", false, 1},
                               {"Inner", true, 1}, {"Deep", false, 3}, {"Lonely", false, -1},
                               {"Text", false, -1}};
  const MessagePlan plan = plan_message(m);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(m.signals[i].is_multiplexor, expected[i].is_multiplexor);
    EXPECT_EQ(plan.signals[i].mux_parent, expected[i].parent);
  }
  // The length is kept as written even though it exceeds what a frame record holds; the signal
  // stays in the list and the warning tells why it has no values.
  EXPECT_EQ(m.signals[6].length, 1600);
  EXPECT_EQ(
      db.warnings(),
      (std::vector<std::string>{
          "t.dbc:10:13: warning: multiplexer indicator 'm' of signal Lonely has no value and no SG_MUL_VAL_ "
          "line names the signal as a switch; read as a plain signal",
          "t.dbc:12:16: warning: signal Text is 1600 bits long, more than the 64 bits of a frame record; "
          "it never has a value"}));
}

TEST(DbcShapes, NamesBothMessagesThatShareAnIdentifier) {
  const Database db = parse_dbc(
      "BO_ 256 Standard: 8 X\nBO_ 2147483904 Extended: 8 X\nBO_ 512 A: 8 X\nBO_ 512 B: 8 X\nBO_ 512 C: 8 X\n"
      "BO_ 2566844672 P: 8 X\nBO_ 2566844672 Q: 8 X\n",
      "t.dbc");
  // Messages that share an identifier all stay in the list; only the lookup prefers the later one.
  EXPECT_EQ(db.messages().size(), 7u);
  EXPECT_EQ(test::matched_message(db, 256)->name, "Extended");
  EXPECT_EQ(test::matched_message(db, 512)->name, "C");
  // Each later message is compared with the one it replaces, so three messages on 0x200 give two
  // warnings, A with B and B with C. The position is that of the later message.
  EXPECT_EQ(
      db.warnings(),
      (std::vector<std::string>{
          "t.dbc:2:1: warning: messages Standard (standard 0x100) and Extended (extended 0x100) have the "
          "same frame identifier; its frames decode as Extended",
          "t.dbc:4:1: warning: messages A (standard 0x200) and B (standard 0x200) have the same frame "
          "identifier; its frames decode as B",
          "t.dbc:5:1: warning: messages B (standard 0x200) and C (standard 0x200) have the same frame "
          "identifier; its frames decode as C",
          // In upper case, as every identifier the program writes.
          "t.dbc:7:1: warning: messages P (extended 0x18FEF100) and Q (extended 0x18FEF100) have the same "
          "frame identifier; its frames decode as Q"}));
}

TEST(DbcParser, RefusesGarbageWithAnErrorAndNeverCrashes) {
  // Random bytes, and a valid file with random bytes overwritten: each either loads, with warnings
  // of one line each naming the file, or gives one error line naming the file; nothing else may
  // happen.
  const std::string valid = R"(VERSION ""
BU_: A
BO_ 2147483649 M: 8 A
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" A
 SG_ S m1 : 7|16@0- (0.1,-5) [0|0] "u" A
VAL_ 2147483649 S 1 "one" -1 "minus";
SG_MUL_VAL_ 2147483649 S Mux 1-3;
CM_ SG_ 2147483649 S "comment";
)";
  // The fixed seed makes every run use the same inputs, so a failing round can be repeated.
  std::mt19937_64 random(20240601);
  int errors = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Even rounds use 0 to 299 random bytes. Odd rounds overwrite up to three bytes of the valid
    // file, since positions may coincide, which reaches deeper into the statement parsers than
    // pure noise does.
    if (round % 2 == 0) {
      text.resize(random() % 300);
      for (char& c : text) c = static_cast<char>(random());
    } else {
      text = valid;
      for (int k = 0; k < 3; ++k) text[random() % text.size()] = static_cast<char>(random());
    }
    // Only DbcError is caught, so an exception of another type leaves the loop and fails the test.
    try {
      const Database db = parse_dbc(text, "g.dbc");
      for (const std::string& warning : db.warnings()) {
        EXPECT_TRUE(warning.starts_with("g.dbc:")) << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
        // Warnings quote pieces of the input, so bytes that are not valid UTF-8 have to be
        // converted before they reach the text.
        EXPECT_TRUE(is_valid_utf8(warning)) << warning;
      }
    } catch (const DbcError& e) {
      ++errors;
      const std::string_view what = e.what();
      EXPECT_TRUE(what.starts_with("g.dbc:")) << what;
      EXPECT_EQ(what.find('\n'), std::string_view::npos) << what;
    }
  }
  // Just 1000 of the 2000 rounds are purely random, so exceeding 1000 also takes errors from the
  // overwritten files.
  EXPECT_GT(errors, 1000);  // random bytes are not a database
}

// Real tables run to many thousands of entries, written from the highest key down, and generated
// files chain switches deeply: loading must stay linear in both (a sorted insert per entry, or a
// walk up the chain per signal, takes tens of seconds here).
TEST(DbcLoad, LargeTablesAndDeepSwitchChainsLoadInLinearTime) {
  constexpr int ENTRIES = 100'000;
  std::string table = "BO_ 1 M: 8 X\n SG_ S : 0|32@1+ (1,0) [0|0] \"\" X\nVAL_ 1 S";
  // Keys fall from 99999 to 0, the order that makes a sorted insert move every earlier entry. The
  // extra key 7 at the end repeats one that is already there.
  for (int k = ENTRIES - 1; k >= 0; --k)
    table += " " + std::to_string(k) + " \"label " + std::to_string(k) + "\"";
  table += " 7 \"seven again\";\n";

  constexpr int DEPTH = 30'000;
  std::string chain = "BO_ 1 M: 8 X\n SG_ S0 M : 0|8@1+ (1,0) [0|0] \"\" X\n";
  // Every signal after S0 carries "m0M", so it is selected by the value 0 and is a switch itself.
  for (int i = 1; i <= DEPTH; ++i)
    chain += " SG_ S" + std::to_string(i) + " m0M : 0|8@1+ (1,0) [0|0] \"\" X\n";
  // The links are written from the deepest signal upwards, so each line names a parent whose own
  // parent is not known yet. Resolving the chain step by step from every signal would take about
  // DEPTH * DEPTH / 2, or 450 million, steps.
  for (int i = DEPTH; i >= 1; --i) {
    chain += "SG_MUL_VAL_ 1 S" + std::to_string(i) + " S" + std::to_string(i - 1) + " 0-0;\n";
  }

  // The texts are built before the clock starts, so only the two loads are measured. The steady
  // clock is not affected by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  const Database tables = parse_dbc(table, "t.dbc");
  const Database chained = parse_dbc(chain, "t.dbc");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Both take well under half a second when optimised; unoptimised and sanitizer builds are
  // several times slower, and still far from what a quadratic load takes.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(took.count(), 1.0);
#else
  EXPECT_LT(took.count(), 15.0);
#endif

  const ValueTable& t = tables.messages()[0].signals[0].value_table;
  // The repeated key 7 replaces its label and adds no entry, so the size stays at 100,000.
  EXPECT_EQ(t.size(), std::size_t{ENTRIES});
  EXPECT_EQ(*t.find(std::int64_t{0}), "label 0");
  EXPECT_EQ(*t.find(std::int64_t{7}), "seven again");  // the later label of a key given twice
  EXPECT_EQ(*t.find(std::int64_t{ENTRIES - 1}), "label 99999");
  EXPECT_EQ(t.find(std::int64_t{ENTRIES}), nullptr);

  // Every switch selects the next with the value 0, so a payload of zeros carries all of them.
  const Message& m = chained.messages()[0];
  const MessagePlan plan = plan_message(m);
  // Signals keep the order of the file with S0 at index 0, so the parent of signal i is i - 1.
  EXPECT_EQ(plan.signals[DEPTH].mux_parent, DEPTH - 1);
  // decode_frame() fills one value per signal, so the vector is sized to match the message.
  std::vector<SignalValue> out(m.signals.size());
  ASSERT_TRUE(decode_frame(m, plan, std::vector<std::uint8_t>(8, 0), out));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const SignalValue& v) { return v.carried; }));
  // With every byte 1, S0 reads 1, which is outside the range 0-0 that selects S1, so the whole
  // chain below it drops out and only S0 is carried. The same vector is used again, so flags left
  // from the first frame must be cleared.
  ASSERT_TRUE(decode_frame(m, plan, std::vector<std::uint8_t>(8, 1), out));
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const SignalValue& v) { return v.carried; }), 1);
}

TEST(DbcLoad, NamesTheFileThatCannotBeRead) {
  const test::TempDir dir;
  const std::string missing = (dir / "car.dbc").string();
  const std::string folder = (dir / "folder.dbc").string();
  // A directory with a .dbc name exists and could pass a simple existence check, so it needs an
  // error of its own.
  std::filesystem::create_directory(folder);
  const std::string broken = (dir / "broken.dbc").string();
  // The closing bracket after the offset is missing, which spoils the signal but leaves the
  // message readable.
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
  // The good file goes through the same call, which shows that the errors above come from the
  // paths and not from load_dbc() itself.
  EXPECT_EQ(load_dbc(good).signal_count(), 1u);
  // A statement that cannot be read costs only itself, and the warning names the file.
  const Database loaded = load_dbc(broken);
  EXPECT_EQ(loaded.messages().size(), 1u);
  // The warning begins with the full path handed to load_dbc(), in the place where parse_dbc()
  // puts the name it is given.
  EXPECT_EQ(loaded.warnings(),
            std::vector<std::string>{
                broken + ":2:22: warning: expected ')' after offset, found '['; signal S skipped"});
}

}  // namespace
}  // namespace tavrel
