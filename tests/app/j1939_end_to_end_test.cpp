// J1939 logs through the real executable: frames matched to the database by parameter group,
// each sender's frames in a series of its own, in every format; whole files and console lines
// compared.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::crlf;
using test::lf;
using test::read_file;
using test::record;
using test::records;
using test::run_tool;
using test::TempDir;
using test::write_file;

// EEC1 is defined twice, for engine #1 (source address 0x00) and engine #2 (0x01); TSC1 is a PDU1
// message (to 0x00 from 0x03); PropB is a proprietary PDU2 message with a multiplexor; Plain is a
// standard message. Value tables on EEC1's torque mode and TSC1's override mode.
constexpr const char* MESSAGES = R"(VERSION ""

NS_ :

BS_:

BU_: Engine1 Engine2 Transmission Cab

BO_ 2364539904 EEC1: 8 Engine1
 SG_ TorqueMode : 0|4@1+ (1,0) [0|15] "" Cab
 SG_ DemandTorque : 8|8@1+ (1,-125) [-125|125] "%" Cab
 SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Cab

BO_ 2364539905 EEC1_2: 8 Engine2
 SG_ TorqueMode : 0|4@1+ (1,0) [0|15] "" Cab
 SG_ DemandTorque : 8|8@1+ (1,-125) [-125|125] "%" Cab
 SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Cab

BO_ 2348810243 TSC1: 8 Transmission
 SG_ OverrideMode : 0|2@1+ (1,0) [0|3] "" Engine1
 SG_ RequestedSpeed : 8|16@1+ (0.125,0) [0|8031.875] "rpm" Engine1

BO_ 2566852608 PropB: 8 Engine1
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" Cab
 SG_ OilTemp m0 : 8|8@1+ (1,-40) [-40|210] "degC" Cab
 SG_ OilPressure m1 : 8|16@1+ (0.5,0) [0|32767.5] "kPa" Cab

BO_ 256 Plain: 1 Cab
 SG_ Counter : 0|8@1+ (1,0) [0|255] "" Engine1

VAL_ 2364539904 TorqueMode 0 "Low idle governor" 1 "Accelerator pedal" 2 "Cruise control" ;
VAL_ 2364539905 TorqueMode 0 "Low idle governor" 1 "Accelerator pedal" 2 "Cruise control" ;
VAL_ 2348810243 OverrideMode 0 "Override disabled" 1 "Speed control" 2 "Torque control" ;
)";

// What makes them J1939 messages, as DBC editors write it.
constexpr const char* J1939_ATTRIBUTES = R"(
BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG";
BA_DEF_ "ProtocolType" STRING ;
BA_DEF_DEF_ "VFrameFormat" "J1939PG";
BA_DEF_DEF_ "ProtocolType" "J1939";
BA_ "VFrameFormat" BO_ 256 0;
)";

// Microseconds, the unit of the log records. A frame at BASE_US + 10'000 comes out as
// 1772352000.010000 in the tables, so changing this value changes the expected text below too.
constexpr std::uint64_t BASE_US = 1'772'352'000'000'000;  // 2026-03-01 08:00:00 UTC

// Eleven of these fourteen frames decode. Signals are little-endian: in the first frame 0x64 is
// 100, less 125 gives a torque of -25, and bytes 3 and 4 make 0x1900 = 6400, times 0.125 gives
// 800.0 rpm. In the identifiers the low byte is the sender and the top three of the 29 bits are
// the priority, so 0x0CF00400 is priority 3 and 0x18F00400 priority 6 of the same group.
std::vector<std::uint8_t> truck_log() {
  // Two pairs of decodable frames share a time, at 0 ms and at 30 ms. The wide table merges each
  // pair into one row, which is why 11 decoded frames give 9 rows. Moving a frame in time changes
  // that count.
  return records({
      // EEC1 exactly; then engine #2 at priority 7.
      record(BASE_US, 0x0CF00400, 8, {0x01, 0x64, 0, 0x00, 0x19, 0, 0, 0}),
      record(BASE_US, 0x1CF00401, 8, {0x00, 0x7D, 0, 0x40, 0x1F, 0, 0, 0}),
      // EEC1 from 0x05, then from 0x03: neither defined, so the later definition's, per sender.
      record(BASE_US + 10'000, 0x0CF00405, 8, {0x02, 0x96, 0, 0x80, 0x25, 0, 0, 0}),
      record(BASE_US + 20'000, 0x0CF00403, 8, {0x0F, 0x7D, 0, 0x00, 0x00, 0, 0, 0}),
      // EEC1 of engine #1 at priority 6.
      record(BASE_US + 30'000, 0x18F00400, 8, {0x01, 0x6E, 0, 0x10, 0x19, 0, 0, 0}),
      // TSC1 to 0x0F instead of 0x00, same sender; then at priority 2 from 0x27 to 0x00.
      record(BASE_US + 30'000, 0x0C000F03, 8, {0x01, 0x80, 0x0C, 0, 0, 0, 0, 0}),
      record(BASE_US + 40'000, 0x08000027, 8, {0x02, 0x00, 0x10, 0, 0, 0, 0, 0}),
      // PropB page 0 exactly, page 1 from 0x21.
      record(BASE_US + 50'000, 0x18FF1000, 8, {0x00, 0x82, 0, 0, 0, 0, 0, 0}),
      record(BASE_US + 60'000, 0x18FF1021, 8, {0x01, 0xC8, 0x00, 0, 0, 0, 0, 0}),
      // Never matched: TSC1's PGN in 11 bits, EEC1's identifier with bit 29 set, an unknown PGN.
      record(BASE_US + 70'000, 0x003, 8, {0x01, 0x80, 0x0C, 0, 0, 0, 0, 0}),
      record(BASE_US + 80'000, 0x2CF00400, 8, {0x01, 0x64, 0, 0x00, 0x19, 0, 0, 0}),
      record(BASE_US + 90'000, 0x18FEF100, 8, {0, 0, 0, 0, 0, 0, 0, 0}),
      record(BASE_US + 100'000, 0x100, 1, {0x2A}),
      record(BASE_US + 110'000, 0x0CF00403, 8, {0x00, 0x7D, 0, 0x20, 0x03, 0, 0, 0}),
  });
}

// Gives each test its own directory with a J1939 database and the 14-frame log, and runs the
// executable on them. googletest builds a new fixture object per test, so a test may add databases
// or outputs without disturbing the others.
class J1939EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The attributes are appended here rather than being part of MESSAGES, so that the test of
    // --j1939 can write the same messages without the marks.
    write_file(dir_ / "truck.dbc", std::string(MESSAGES) + J1939_ATTRIBUTES);
    write_file(dir_ / "log.bin", truck_log());
  }

  // Runs the tool on log.bin and the named database, with `extra` as the remaining options. File
  // names are relative to the temporary directory, which keeps its path out of the console lines
  // compared. TZ=UTC fixes the DateTime column and the start and end times whatever zone the
  // machine is in.
  test::RunResult run(std::vector<std::string> extra, const std::string& dbc = "truck.dbc") {
    std::vector<std::string> args = {"-d", dbc, "-i", "log.bin"};
    // The extra words go last because -s takes a list of patterns. A caller that ends with -s and
    // its patterns then has nothing after them that could be read as one more pattern.
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(args, dir_.path(), {"TZ=UTC"});
  }

  // Holds the inputs as well as the outputs. A second run with the same -o name replaces the first
  // result, so each output is read before the next run.
  TempDir dir_;
};

// 23 signal columns after the two time columns. Messages stand in the order of the database, and
// within one the plain series comes before those of other senders, which go by rising address:
// SA03 precedes SA05 although 0x05 was logged first. Must stay above WIDE, since strings at
// namespace scope are initialised in the order they are defined.
const std::string WIDE_HEADER =
    "Timestamp,DateTime,EEC1.TorqueMode,EEC1.DemandTorque,EEC1.EngineSpeed,"
    "EEC1_2.TorqueMode,EEC1_2.DemandTorque,EEC1_2.EngineSpeed,"
    "EEC1_2_SA03.TorqueMode,EEC1_2_SA03.DemandTorque,EEC1_2_SA03.EngineSpeed,"
    "EEC1_2_SA05.TorqueMode,EEC1_2_SA05.DemandTorque,EEC1_2_SA05.EngineSpeed,"
    "TSC1.OverrideMode,TSC1.RequestedSpeed,TSC1_SA27.OverrideMode,TSC1_SA27.RequestedSpeed,"
    "PropB.Page,PropB.OilTemp,PropB.OilPressure,PropB_SA21.Page,PropB_SA21.OilTemp,PropB_SA21.OilPressure,"
    "Plain.Counter";

// One row per distinct time, with empty cells for the series that have no frame then. Torque mode
// 15 has no text in the value table and stays a number. The multiplexor decides which PropB cell
// is filled: page 0 gives 0x82 = 130 - 40 = 90 degC and leaves the pressure empty, page 1 gives
// 0x00C8 = 200 * 0.5 = 100.0 kPa and leaves the temperature empty.
const std::string WIDE = crlf({
    WIDE_HEADER,
    "1772352000.000000,2026-03-01 08:00:00.000,Accelerator pedal,-25,800.0,Low idle "
    "governor,0,1000.0,,,,,,,,,,,,,,,,,",
    "1772352000.010000,2026-03-01 08:00:00.010,,,,,,,,,,Cruise control,25,1200.0,,,,,,,,,,,",
    "1772352000.020000,2026-03-01 08:00:00.020,,,,,,,15,0,0.0,,,,,,,,,,,,,,",
    "1772352000.030000,2026-03-01 08:00:00.030,Accelerator pedal,-15,802.0,,,,,,,,,,Speed "
    "control,400.0,,,,,,,,,",
    "1772352000.040000,2026-03-01 08:00:00.040,,,,,,,,,,,,,,,Torque control,512.0,,,,,,,",
    "1772352000.050000,2026-03-01 08:00:00.050,,,,,,,,,,,,,,,,,0,90,,,,,",
    "1772352000.060000,2026-03-01 08:00:00.060,,,,,,,,,,,,,,,,,,,,1,,100.0,",
    "1772352000.100000,2026-03-01 08:00:00.100,,,,,,,,,,,,,,,,,,,,,,,42",
    "1772352000.110000,2026-03-01 08:00:00.110,,,,,,,Low idle governor,0,100.0,,,,,,,,,,,,,,",
});

// Expected on stderr while the run still succeeds. The identifiers lack the top bit with which a
// DBC file marks an extended one: 2364539904 - 0x80000000 = 0x0CF00400. The text must start with
// the database's file name, because the --j1939 test swaps that prefix.
const std::string SHARED_PGN_WARNING =
    "truck.dbc: warning: messages EEC1 (0x0CF00400) and EEC1_2 (0x0CF00401) share PGN 61444 (0xF004); a "
    "frame "
    "of it that no identifier matches goes to the one with the frame's source address, else to EEC1_2\n";

// The console report of converting log.bin with `decoded` of its 14 frames decoded, around the
// writer's own lines.
std::string report(const std::string& decoded, std::initializer_list<std::string> writer_lines) {
  // Parentheses matter here: braces would make a string of two characters, the one with code 60
  // and '=', instead of sixty '='.
  const std::string rule(60, '=');
  // The 5 messages and 12 signals are those defined in the database, not the series found in the
  // log, so they stay the same when senders add columns. The duration is the 110 ms between the
  // first and the last frame, whether or not those decode.
  return lf({"✓ DBC 파일 로드: truck.dbc", "  - 메시지 수: 5", "  - 시그널 수: 12", "", rule,
             "Tavrel CAN bin → CSV 변환", rule, "✓ bin 파일 읽기 완료: log.bin", "  - 총 메시지: 14",
             "  - 시작 시간: 2026-03-01 08:00:00", "  - 종료 시간: 2026-03-01 08:00:00.110000",
             "  - 기간: 0.11 초", "✓ 메시지 디코딩 완료: " + decoded + "/14 개"}) +
         lf(writer_lines) + lf({rule, "✓ 변환 완료!", rule, ""});
}

// The wide and the long table must hold the same values from the same 11 frames, once arranged by
// time and once by series.
TEST_F(J1939EndToEnd, MatchesByParameterGroupWithASeriesPerSenderInTheWideAndLongTables) {
  const test::RunResult wide = run({"-o", "out.csv"});
  EXPECT_EQ(wide.status, 0);
  EXPECT_EQ(wide.err, SHARED_PGN_WARNING);
  // 23 signals against the 12 of the database, because the series of senders 0x03, 0x05, 0x27 and
  // 0x21 repeat the signals of their message: 12 + 3 + 3 + 2 + 3.
  EXPECT_EQ(wide.out, report("11", {"✓ Wide CSV 생성 완료: out.csv", "  - 행 수: 9", "  - 시그널 수: 23"}));
  EXPECT_EQ(read_file(dir_ / "out.csv"), WIDE);

  const test::RunResult long_table = run({"-o", "out.csv", "-f", "long", "--no-datetime"});
  EXPECT_EQ(long_table.status, 0);
  EXPECT_EQ(long_table.out, report("11", {"✓ Long CSV 생성 완료: out.csv", "  - 행 수: 27"}));
  // Sorted by series, then by signal, then by time, so the two torque modes of EEC1 stand together
  // although other frames lie between them. A signal that a frame does not carry gets no row at
  // all: PropB has no OilPressure line for page 0. That leaves 27 rows.
  EXPECT_EQ(read_file(dir_ / "out.csv"), crlf({
                                             "Timestamp,Message,Signal,Value",
                                             "1772352000.000000,EEC1,TorqueMode,Accelerator pedal",
                                             "1772352000.030000,EEC1,TorqueMode,Accelerator pedal",
                                             "1772352000.000000,EEC1,DemandTorque,-25",
                                             "1772352000.030000,EEC1,DemandTorque,-15",
                                             "1772352000.000000,EEC1,EngineSpeed,800.0",
                                             "1772352000.030000,EEC1,EngineSpeed,802.0",
                                             "1772352000.000000,EEC1_2,TorqueMode,Low idle governor",
                                             "1772352000.000000,EEC1_2,DemandTorque,0",
                                             "1772352000.000000,EEC1_2,EngineSpeed,1000.0",
                                             "1772352000.020000,EEC1_2_SA03,TorqueMode,15",
                                             "1772352000.110000,EEC1_2_SA03,TorqueMode,Low idle governor",
                                             "1772352000.020000,EEC1_2_SA03,DemandTorque,0",
                                             "1772352000.110000,EEC1_2_SA03,DemandTorque,0",
                                             "1772352000.020000,EEC1_2_SA03,EngineSpeed,0.0",
                                             "1772352000.110000,EEC1_2_SA03,EngineSpeed,100.0",
                                             "1772352000.010000,EEC1_2_SA05,TorqueMode,Cruise control",
                                             "1772352000.010000,EEC1_2_SA05,DemandTorque,25",
                                             "1772352000.010000,EEC1_2_SA05,EngineSpeed,1200.0",
                                             "1772352000.030000,TSC1,OverrideMode,Speed control",
                                             "1772352000.030000,TSC1,RequestedSpeed,400.0",
                                             "1772352000.040000,TSC1_SA27,OverrideMode,Torque control",
                                             "1772352000.040000,TSC1_SA27,RequestedSpeed,512.0",
                                             "1772352000.050000,PropB,Page,0",
                                             "1772352000.050000,PropB,OilTemp,90",
                                             "1772352000.060000,PropB_SA21,Page,1",
                                             "1772352000.060000,PropB_SA21,OilPressure,100.0",
                                             "1772352000.100000,Plain,Counter,42",
                                         }));
}

// Here the sender's suffix ends up in the file name, while the column headings keep the bare
// signal names. With --no-value-table the torque mode is written as 1 where the wide table has
// "Accelerator pedal".
TEST_F(J1939EndToEnd, WritesAFileForEachSenderInTheMessageTablesAndLeavesRawAlone) {
  const test::RunResult r = run({"-o", "tables", "-f", "message", "--no-value-table"});
  EXPECT_EQ(r.status, 0);
  // The tables go into a directory named after the log, so log.bin gives tables/log.
  EXPECT_EQ(r.out, report("11", {"✓ 메시지별 CSV 생성 완료: tables/log", "  - 파일 수: 9"}));
  const std::string header = "Timestamp,DateTime,TorqueMode,DemandTorque,EngineSpeed";
  // Nine series, one file for each. The rows hold the values of the wide table, but a file has
  // rows just for its own frames: EEC1.csv has two, at 0 and 30 ms.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"EEC1.csv", crlf({header, "1772352000.000000,2026-03-01 08:00:00.000,1,-25,800.0",
                         "1772352000.030000,2026-03-01 08:00:00.030,1,-15,802.0"})},
      {"EEC1_2.csv", crlf({header, "1772352000.000000,2026-03-01 08:00:00.000,0,0,1000.0"})},
      {"EEC1_2_SA03.csv", crlf({header, "1772352000.020000,2026-03-01 08:00:00.020,15,0,0.0",
                                "1772352000.110000,2026-03-01 08:00:00.110,0,0,100.0"})},
      {"EEC1_2_SA05.csv", crlf({header, "1772352000.010000,2026-03-01 08:00:00.010,2,25,1200.0"})},
      {"TSC1.csv", crlf({"Timestamp,DateTime,OverrideMode,RequestedSpeed",
                         "1772352000.030000,2026-03-01 08:00:00.030,1,400.0"})},
      {"TSC1_SA27.csv", crlf({"Timestamp,DateTime,OverrideMode,RequestedSpeed",
                              "1772352000.040000,2026-03-01 08:00:00.040,2,512.0"})},
      {"PropB.csv", crlf({"Timestamp,DateTime,Page,OilTemp,OilPressure",
                          "1772352000.050000,2026-03-01 08:00:00.050,0,90,"})},
      {"PropB_SA21.csv", crlf({"Timestamp,DateTime,Page,OilTemp,OilPressure",
                               "1772352000.060000,2026-03-01 08:00:00.060,1,,100.0"})},
      {"Plain.csv", crlf({"Timestamp,DateTime,Counter", "1772352000.100000,2026-03-01 08:00:00.100,42"})},
  };
  // Counts what is in the directory, since the loop over the expected names further down would not
  // notice an extra file, such as one for an unmatched frame.
  std::size_t present = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "tables" / "log")) {
    (void)entry;
    ++present;
  }
  EXPECT_EQ(present, files.size());
  for (const auto& [name, content] : files) {
    // Names the file in a failure message, as the comparison is the same line for all nine.
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(dir_ / "tables" / "log" / name), content);
  }

  // The raw table lists every frame as logged, whatever matches it.
  const test::RunResult raw = run({"-o", "raw.csv", "-f", "raw"});
  EXPECT_EQ(raw.status, 0);
  // All 14 frames appear, including the three that decode to nothing. Identifiers are in
  // hexadecimal padded to three digits, so 3 gives 0x003 while 0x0CF00400 loses its leading zero.
  // Bit 29 stays visible in 0x2CF00400. The last but one frame has a DLC of 1 and lists a single
  // byte.
  EXPECT_EQ(read_file(dir_ / "raw.csv"),
            crlf({
                "Timestamp,DateTime,CAN_ID,DLC,Data",
                "1772352000.000000,2026-03-01 08:00:00.000,0xCF00400,8,01 64 00 00 19 00 00 00",
                "1772352000.000000,2026-03-01 08:00:00.000,0x1CF00401,8,00 7D 00 40 1F 00 00 00",
                "1772352000.010000,2026-03-01 08:00:00.010,0xCF00405,8,02 96 00 80 25 00 00 00",
                "1772352000.020000,2026-03-01 08:00:00.020,0xCF00403,8,0F 7D 00 00 00 00 00 00",
                "1772352000.030000,2026-03-01 08:00:00.030,0x18F00400,8,01 6E 00 10 19 00 00 00",
                "1772352000.030000,2026-03-01 08:00:00.030,0xC000F03,8,01 80 0C 00 00 00 00 00",
                "1772352000.040000,2026-03-01 08:00:00.040,0x8000027,8,02 00 10 00 00 00 00 00",
                "1772352000.050000,2026-03-01 08:00:00.050,0x18FF1000,8,00 82 00 00 00 00 00 00",
                "1772352000.060000,2026-03-01 08:00:00.060,0x18FF1021,8,01 C8 00 00 00 00 00 00",
                "1772352000.070000,2026-03-01 08:00:00.070,0x003,8,01 80 0C 00 00 00 00 00",
                "1772352000.080000,2026-03-01 08:00:00.080,0x2CF00400,8,01 64 00 00 19 00 00 00",
                "1772352000.090000,2026-03-01 08:00:00.090,0x18FEF100,8,00 00 00 00 00 00 00 00",
                "1772352000.100000,2026-03-01 08:00:00.100,0x100,1,2A",
                "1772352000.110000,2026-03-01 08:00:00.110,0xCF00403,8,00 7D 00 20 03 00 00 00",
            }));
}

// Patterns are compared with the series names that appear in the output, so a sender can be chosen
// or left out by its suffix.
TEST_F(J1939EndToEnd, SignalPatternsMatchThePlainAndThePerSenderNames) {
  // `decoded` is the expected number of decoded frames, which counts just the frames of a chosen
  // series: EEC1_2_SA03 has two and TSC1 one, which makes the 3 of the first case. `file` is the
  // whole table, without columns or rows for anything not chosen.
  struct Case {
    std::vector<std::string> patterns;
    std::string decoded;
    std::string file;
  };
  // The second and the fourth case expect the same table because only the two EEC1 definitions
  // have an EngineSpeed; TSC1's speed is called RequestedSpeed and must not be caught by the bare
  // name.
  const Case cases[] = {
      // One sender's series only; TSC1's own, not TSC1_SA27.
      {{"EEC1_2_SA03.*", "TSC1.OverrideMode"},
       "3",
       crlf({"Timestamp,EEC1_2_SA03.TorqueMode,EEC1_2_SA03.DemandTorque,EEC1_2_SA03.EngineSpeed,TSC1."
             "OverrideMode",
             "1772352000.020000,15,0,0.0,", "1772352000.030000,,,,Speed control",
             "1772352000.110000,Low idle governor,0,100.0,"})},
      // Every sender of both EEC1 definitions.
      {{"EEC1*.EngineSpeed"},
       "6",
       crlf({"Timestamp,EEC1.EngineSpeed,EEC1_2.EngineSpeed,EEC1_2_SA03.EngineSpeed,EEC1_2_SA05.EngineSpeed",
             "1772352000.000000,800.0,1000.0,,", "1772352000.010000,,,,1200.0", "1772352000.020000,,,0.0,",
             "1772352000.030000,802.0,,,", "1772352000.110000,,,100.0,"})},
      // EEC1's own address (00) names its plain series, not a sender's.
      {{"EEC1_SA00.EngineSpeed"},
       "2",
       crlf({"Timestamp,EEC1.EngineSpeed", "1772352000.000000,800.0", "1772352000.030000,802.0"})},
      // The signal's own name: every message that has it, every sender's series.
      {{"EngineSpeed"},
       "6",
       crlf({"Timestamp,EEC1.EngineSpeed,EEC1_2.EngineSpeed,EEC1_2_SA03.EngineSpeed,EEC1_2_SA05.EngineSpeed",
             "1772352000.000000,800.0,1000.0,,", "1772352000.010000,,,,1200.0", "1772352000.020000,,,0.0,",
             "1772352000.030000,802.0,,,", "1772352000.110000,,,100.0,"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns.front());
    // -s stands last so that the patterns inserted after it become its values.
    std::vector<std::string> args = {"-o", "out.csv", "--no-datetime", "-s"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const test::RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The text before the number and the "/14" after it pin the count, so an expected 3 cannot be
    // satisfied by a 13. The rest of the report differs from case to case and is not compared.
    EXPECT_NE(r.out.find("✓ 메시지 디코딩 완료: " + c.decoded + "/14 개\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir_ / "out.csv"), c.file);
  }
}

// One database without J1939 marks is run twice, first without and then with --j1939, to show that
// the option alone accounts for the change in matching.
TEST_F(J1939EndToEnd, OptionMakesEveryExtendedMessageOfAnUnmarkedDatabaseAJ1939Message) {
  write_file(dir_ / "unmarked.dbc", std::string(MESSAGES));
  // Without the marks, frames match by whole identifier only: EEC1, TSC1's exact one, PropB, Plain.
  const test::RunResult exact = run({"-o", "exact.csv", "--no-datetime"}, "unmarked.dbc");
  EXPECT_EQ(exact.status, 0);
  // No shared-PGN warning here: the two EEC1 identifiers differ, and without parameter groups
  // there is nothing for them to share.
  EXPECT_EQ(exact.err, "");
  // EEC1_2 and TSC1 have no columns because no frame has their whole identifier: 0x1CF00401
  // differs from 0x0CF00401 in priority, 0x0C000F03 from 0x0C000003 in destination. EEC1 loses its
  // 30 ms frame for the same reason, having come at priority 6. OilPressure keeps its column
  // though no row fills it.
  EXPECT_EQ(read_file(dir_ / "exact.csv"), crlf({
                                               "Timestamp,EEC1.TorqueMode,EEC1.DemandTorque,EEC1.EngineSpeed,"
                                               "PropB.Page,PropB.OilTemp,PropB.OilPressure,Plain.Counter",
                                               "1772352000.000000,Accelerator pedal,-25,800.0,,,,",
                                               "1772352000.050000,,,,0,90,,",
                                               "1772352000.100000,,,,,,,42",
                                           }));

  const test::RunResult j1939 = run({"-o", "out.csv", "--j1939"}, "unmarked.dbc");
  EXPECT_EQ(j1939.status, 0);
  // Turns "truck.dbc: ..." into "unmarked.dbc: ..." by replacing the leading "truck" and keeping
  // the rest of the warning.
  const std::string warning = "unmarked" + SHARED_PGN_WARNING.substr(std::string("truck").size());
  EXPECT_EQ(j1939.err, warning);
  // The result must equal that of the marked database byte for byte, including Plain, which has an
  // 11-bit identifier and is still matched by it.
  EXPECT_EQ(read_file(dir_ / "out.csv"), WIDE);
}

// The option has nothing to act on here, which is reported as a warning and not as an error: the
// status stays 0 and the table is written.
TEST_F(J1939EndToEnd, OptionWithoutExtendedMessagesWarnsAndTheRunGoesOn) {
  // 256 lacks the top bit that marks an extended identifier, so this one message is a standard
  // one.
  write_file(dir_ / "standard.dbc", "BO_ 256 Plain: 1 Cab\n SG_ Counter : 0|8@1+ (1,0) [0|255] \"\" Cab\n");
  const test::RunResult r = run({"-o", "out.csv", "--j1939", "--no-datetime"}, "standard.dbc");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "standard.dbc: warning: --j1939: the database has no extended (29-bit) message; frames are matched by "
      "their whole identifier only\n");
  // Just the frame with identifier 0x100 decodes, its single byte 0x2A giving the 42 in the table.
  EXPECT_NE(r.out.find("✓ 메시지 디코딩 완료: 1/14 개\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir_ / "out.csv"), crlf({"Timestamp,Plain.Counter", "1772352000.100000,42"}));
}

}  // namespace
}  // namespace tavrel
