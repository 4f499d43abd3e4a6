// A vehicle's several DBC files read as one database, signals chosen by their own names, label
// columns beside numeric values, and DateTime cells with their UTC offset, through the real
// executable: whole files, console lines and exit codes compared.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavrel {
namespace {

using test::crlf;
using test::lf;
using test::read_file;
using test::record;
using test::records;
using test::run_tool;
using test::TempDir;
using test::write_file;

constexpr std::uint64_t BASE_US = 1'772'352'000'000'000;  // 2026-03-01 08:00:00 UTC

// The powertrain file: Engine at 0x100, Status at 0x200.
constexpr const char* POWERTRAIN_DBC = R"(VERSION ""

BU_: ECU

BO_ 256 Engine: 8 ECU
 SG_ Rpm : 0|16@1+ (1,0) [0|65535] "rpm" ECU

BO_ 512 Status: 1 ECU
 SG_ Gear : 0|8@1+ (1,0) [0|15] "" ECU
)";

// The gateway's file: 0x100 again under another name, a Status of its own at 0x300, and a message
// with three signals of one name, as generated J1939 files have.
constexpr const char* GATEWAY_DBC = R"(VERSION ""

BU_: GW

BO_ 256 EngineV2: 8 GW
 SG_ Rpm : 0|16@1+ (0.5,0) [0|32767.5] "rpm" GW

BO_ 768 Status: 1 GW
 SG_ Lock : 0|2@1+ (1,0) [0|3] "" GW
 SG_ Lock : 2|2@1+ (1,0) [0|3] "" GW
 SG_ Lock : 4|2@1+ (1,0) [0|3] "" GW
)";

// Gives each test a fresh folder with two databases that clash on purpose: both define frame
// 0x100, and both have a message named Status under different identifiers. Tests choose which
// files to load and in what order, since the order decides which definition wins.
class VehicleDatabases : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "powertrain.dbc", std::string(POWERTRAIN_DBC));
    write_file(dir_ / "gateway.dbc", std::string(GATEWAY_DBC));
    // Three frames but only two distinct times, so the wide table has two rows. The bytes D0 07
    // are little-endian 0x07D0, which is 2000; it reads 2000 with the powertrain's factor 1 and
    // 1000.0 with the gateway's 0.5, so the value shows which definition decoded it. The last byte
    // packs three two-bit fields, lowest bits first.
    write_file(dir_ / "log.bin", records({
                                     record(BASE_US, 0x100, 2, {0xD0, 0x07}),           // 2000 raw
                                     record(BASE_US + 10'000, 0x200, 1, {3}),           // Gear 3
                                     record(BASE_US + 10'000, 0x300, 1, {0b11'10'01}),  // 1, 2, 3
                                 }));
  }

  // The time zone is fixed so that DateTime cells do not depend on the machine. The tool runs in
  // the temporary folder, so the arguments and the expected messages can use bare file names.
  test::RunResult run(std::vector<std::string> args) { return run_tool(args, dir_.path(), {"TZ=UTC"}); }

  TempDir dir_;
};

TEST_F(VehicleDatabases, FilesReadInOrderIntoOneDatabaseWithWarningsNamingBoth) {
  const test::RunResult r = run({"-d", "powertrain.dbc", "gateway.dbc", "-i", "log.bin", "-o", "out.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The totals count what was loaded: 2 + 2 messages and 2 + 4 signals, the three Lock signals
  // counted separately. The wide table then reports 5 signals, not 6, because Engine.Rpm lost its
  // identifier to EngineV2 and gets no column. All three frames still decode.
  EXPECT_EQ(r.out, test::db_lines("powertrain.dbc", 2, 2) + test::db_lines("gateway.dbc", 2, 4) +
                       lf({"✓ DBC 파일 2개 합계", "  - 메시지 수: 4", "  - 시그널 수: 6"}) + test::banner() +
                       test::reading("log.bin", 3) +
                       test::times("2026-03-01 08:00:00", "2026-03-01 08:00:00.010000", "0.01") +
                       lf({"✓ 메시지 디코딩 완료: 3/3 개", "✓ Wide CSV 생성 완료: out.csv", "  - 행 수: 2",
                           "  - 시그널 수: 5"}) +
                       test::closing());
  // Warnings do not change the exit code. Renaming repeated signals inside one file is reported
  // before the clashes between files. A clash of identifiers replaces the earlier message, while a
  // clash of names only renames the later one, so both Status messages stay usable.
  EXPECT_EQ(
      r.err,
      lf({"gateway.dbc: warning: message Status (standard 0x300) has more than one signal named Lock; "
          "this one is read as Lock~2",
          "gateway.dbc: warning: message Status (standard 0x300) has more than one signal named Lock; "
          "this one is read as Lock~3",
          "gateway.dbc: warning: messages Engine (standard 0x100) of powertrain.dbc and EngineV2 (standard "
          "0x100) of gateway.dbc have the same frame identifier; its frames decode as EngineV2 of "
          "gateway.dbc",
          "gateway.dbc: warning: message Status (standard 0x300) has the name of message Status (standard "
          "0x200) of powertrain.dbc; it is read as Status~2"}));
  // 0x100 decodes as the gateway's message (factor 0.5); the powertrain's Engine has no column.
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,DateTime,Status.Gear,EngineV2.Rpm,Status~2.Lock,Status~2.Lock~2,Status~2.Lock~3",
                  "1772352000.000000,2026-03-01 08:00:00.000,,1000.0,,,",
                  "1772352000.010000,2026-03-01 08:00:00.010,3,,1,2,3"}));

  // The same files the other way round: the powertrain's messages are the later ones now.
  const test::RunResult swapped =
      run({"-i", "log.bin", "-o", "out.csv", "--no-datetime", "-d", "gateway.dbc", "powertrain.dbc"});
  EXPECT_EQ(swapped.status, 0) << swapped.err;
  // Each clash now goes the other way: 0x100 decodes as Engine with factor 1, giving 2000 without
  // a decimal, and it is the powertrain's Status that becomes Status~2. Columns follow the order
  // in which the messages were loaded.
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,Status.Lock,Status.Lock~2,Status.Lock~3,Engine.Rpm,Status~2.Gear",
                  "1772352000.000000,,,,2000,", "1772352000.010000,1,2,3,,3"}));
}

TEST_F(VehicleDatabases, RepeatedSignalNamesAreToldApartInEveryFormat) {
  // A failed run ends the test here, since the file read next would be absent or left from an
  // earlier run. The runs in this test reuse out.csv, so each result has to be read before the
  // next run to the same name.
  ASSERT_EQ(
      run({"-d", "gateway.dbc", "-i", "log.bin", "-o", "out.csv", "-f", "long", "--no-datetime"}).status, 0);
  // With the gateway file alone there is no second Status, so the message keeps its plain name and
  // only the signals carry a ~ suffix.
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,Message,Signal,Value", "1772352000.000000,EngineV2,Rpm,1000.0",
                  "1772352000.010000,Status,Lock,1", "1772352000.010000,Status,Lock~2,2",
                  "1772352000.010000,Status,Lock~3,3"}));

  // In this format the output name is a folder. It gets a subfolder named after the log without
  // its extension, and in it a file for the message, whose headers leave out the message name.
  ASSERT_EQ(run({"-d", "gateway.dbc", "-i", "log.bin", "-o", "out", "-f", "message"}).status, 0);
  EXPECT_EQ(
      read_file(dir_ / "out" / "log" / "Status.csv"),
      crlf({"Timestamp,DateTime,Lock,Lock~2,Lock~3", "1772352000.010000,2026-03-01 08:00:00.010,1,2,3"}));

  // Each of them can be chosen by name.
  ASSERT_EQ(run({"-d", "gateway.dbc", "-i", "log.bin", "-o", "out.csv", "-s", "Status.Lock~2"}).status, 0);
  // The frame at .000000 carries no chosen signal, so it leaves no empty row behind.
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,DateTime,Status.Lock~2", "1772352000.010000,2026-03-01 08:00:00.010,2"}));
}

TEST_F(VehicleDatabases, AFileThatCannotBeReadLoadsNoDatabase) {
  std::filesystem::create_directory(dir_ / "folder.dbc");
  struct Case {
    std::string dbc, reason;
  };
  // The bad file stands between two good ones. The powertrain file before it can be read, yet its
  // success line must not appear. The whole error text is compared, so one line about the bad file
  // is all that may be printed.
  const Case cases[] = {{"missing.dbc", "missing.dbc: cannot open: No such file or directory\n"},
                        {"folder.dbc", "folder.dbc: cannot open: is a directory\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbc);
    const test::RunResult r =
        run({"-d", "powertrain.dbc", c.dbc, "gateway.dbc", "-i", "log.bin", "-o", "out.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // no file is reported as loaded
    EXPECT_EQ(r.err, c.reason);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.csv"));
  }
}

TEST_F(VehicleDatabases, PatternsWithoutADotNameSignalsInEveryMessage) {
  // Both databases are loaded, so the gateway's Status is named Status~2 in the results below.
  // Options under test are appended to a copy, which keeps the runs independent of one another.
  const std::vector<std::string> common = {"-d", "powertrain.dbc", "gateway.dbc",  "-i", "log.bin",
                                           "-o", "out.csv",        "--no-datetime"};
  std::vector<std::string> args = common;
  // The ? stands for exactly one character, so Lock~? takes Lock~2 and Lock~3 but not the plain
  // Lock. The patterns are compared with the signal part, so the ~2 in the message name Status~2
  // does not matter.
  args.insert(args.end(), {"-s", "Gear", "Lock~?"});
  ASSERT_EQ(run(args).status, 0);
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,Status.Gear,Status~2.Lock~2,Status~2.Lock~3", "1772352000.010000,3,2,3"}));

  // A wildcard still spans the dot, so a pattern that matched whole names before still does.
  args = common;
  args.insert(args.end(), {"-s", "Engine*"});
  ASSERT_EQ(run(args).status, 0);
  // Engine* has no dot and no signal name starts with Engine, so the match comes from the full
  // name EngineV2.Rpm. The replaced Engine.Rpm adds no column.
  EXPECT_EQ(read_file(dir_ / "out.csv"), crlf({"Timestamp,EngineV2.Rpm", "1772352000.000000,1000.0"}));

  // Close names are found by the signal part too, also under a wrong message name.
  args = common;
  args.insert(args.end(), {"-s", "Lok", "Engine.Gear"});
  const test::RunResult r = run(args);
  // A pattern that matches nothing is a usage error with exit code 2, unlike an unreadable
  // database, which gives 1. Both bad patterns are reported in one run.
  EXPECT_EQ(r.status, 2);
  const std::string errors =
      "tavrel2csv: error: the pattern ('Lok') for option '--signals' matches no signal of the database; "
      "close "
      "names: Status~2.Lock\n"
      "tavrel2csv: error: the pattern ('Engine.Gear') for option '--signals' matches no signal of the "
      "database; close names: Status.Gear\n";
  // The database warnings may stand before these errors, so only the end of the text is compared.
  // The size is checked first because the subtraction below is unsigned: with a shorter text it
  // would wrap and substr would throw.
  ASSERT_GE(r.err.size(), errors.size());
  EXPECT_EQ(r.err.substr(r.err.size() - errors.size()), errors);
}

// Mux: Sel selects A (labels, one with a comma, and a unit) or B (scaled, no labels). Gear: labels.
constexpr const char* LABELS_DBC = R"(VERSION ""

BU_: ECU

BO_ 512 Mux: 8 ECU
 SG_ Sel M : 0|8@1+ (1,0) [0|1] "" ECU
 SG_ A m0 : 8|8@1+ (1,0) [0|255] "%" ECU
 SG_ B m1 : 8|8@1+ (0.5,0) [0|127.5] "V" ECU

BO_ 768 Gear: 1 ECU
 SG_ Gear : 0|4@1+ (1,0) [0|15] "" ECU

VAL_ 512 Sel 0 "Alpha" 1 "Beta" ;
VAL_ 512 A 255 "SNA" 0 "Zero, none" ;
VAL_ 768 Gear 0 "P" 1 "R" 2 "N" 3 "D" ;
)";

// Covers value-table labels for a multiplexed message, where A and B share the same byte and the
// selector decides which of them a frame carries. B has no value table, so the tests can tell a
// missing label column from an empty label cell.
class LabelColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "car.dbc", std::string(LABELS_DBC));
    // The last three frames share one time on purpose. Two of them are Mux frames with different
    // selectors, which the wide format must merge into one row while the other formats keep them
    // apart. For B the raw 7 and 2 are halved, giving 3.5 and 1.0.
    write_file(dir_ / "log.bin", records({
                                     record(BASE_US, 0x200, 2, {0, 255}),        // Alpha, A 255 SNA
                                     record(BASE_US + 1'000, 0x200, 2, {1, 7}),  // Beta, B 3.5
                                     record(BASE_US + 2'000, 0x300, 1, {9}),     // no label for 9
                                     record(BASE_US + 3'000, 0x200, 2, {0, 0}),  // Alpha, A 0
                                     record(BASE_US + 3'000, 0x200, 2, {1, 2}),  // Beta, B 1.0
                                     record(BASE_US + 3'000, 0x300, 1, {3}),     // D
                                 }));
  }

  // Runs a conversion that must succeed without a word on stderr and returns what the tool
  // printed, not the file, which the caller reads itself. Refused option sets cannot go through
  // here, because the exit code is expected to be 0.
  std::string convert(std::vector<std::string> extra, const std::string& output = "out.csv") {
    std::vector<std::string> args = {"-d", "car.dbc", "-i", "log.bin", "-o", output, "--label-columns"};
    args.insert(args.end(), extra.begin(), extra.end());
    const test::RunResult r = run_tool(args, dir_.path(), {"TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  TempDir dir_;
};

TEST_F(LabelColumns, ALabelColumnFollowsEachSignalWithAValueTableInEveryDecodedFormat) {
  // Units belong to the header of the value column only: Mux.A [%] is followed by Mux.A.label. The
  // value 9 has no entry in its table, so its number stays and the label cell is empty.
  const std::string out = convert({"--units"});
  // Label columns are not signals: the count stays that of the signals.
  EXPECT_NE(out.find("  - 시그널 수: 4\n"), std::string::npos) << out;
  // Of the two Mux frames at one time the later sets Sel and B; A and its label come from the
  // earlier one, which carried it.
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,DateTime,Mux.Sel,Mux.Sel.label,Mux.A [%],Mux.A.label,Mux.B [V],Gear.Gear,"
                  "Gear.Gear.label",
                  "1772352000.000000,2026-03-01 08:00:00.000,0,Alpha,255,SNA,,,",
                  "1772352000.001000,2026-03-01 08:00:00.001,1,Beta,,,3.5,,",
                  "1772352000.002000,2026-03-01 08:00:00.002,,,,,,9,",
                  "1772352000.003000,2026-03-01 08:00:00.003,1,Beta,0,\"Zero, none\",1.0,3,D"}));

  convert({"-f", "long", "--no-datetime"});
  // Rows are grouped by signal and ordered by time inside a group, so A at .000000 comes after Sel
  // at .003000. Both Sel values at .003000 are kept. B has no table but still ends with an empty
  // field, because the Label column is common to all rows.
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,Message,Signal,Value,Label", "1772352000.000000,Mux,Sel,0,Alpha",
                  "1772352000.001000,Mux,Sel,1,Beta", "1772352000.003000,Mux,Sel,0,Alpha",
                  "1772352000.003000,Mux,Sel,1,Beta", "1772352000.000000,Mux,A,255,SNA",
                  "1772352000.003000,Mux,A,0,\"Zero, none\"", "1772352000.001000,Mux,B,3.5,",
                  "1772352000.003000,Mux,B,1.0,", "1772352000.002000,Gear,Gear,9,",
                  "1772352000.003000,Gear,Gear,3,D"}));

  convert({"-f", "message", "--no-datetime"}, "out");
  // Each frame has its own row here, so .003000 appears twice, once with A filled and once with B.
  // The label holding a comma is quoted, or it would split into two cells.
  EXPECT_EQ(read_file(dir_ / "out" / "log" / "Mux.csv"),
            crlf({"Timestamp,Sel,Sel.label,A,A.label,B", "1772352000.000000,0,Alpha,255,SNA,",
                  "1772352000.001000,1,Beta,,,3.5", "1772352000.003000,0,Alpha,0,\"Zero, none\",",
                  "1772352000.003000,1,Beta,,,1.0"}));
  EXPECT_EQ(read_file(dir_ / "out" / "log" / "Gear.csv"),
            crlf({"Timestamp,Gear,Gear.label", "1772352000.002000,9,", "1772352000.003000,3,D"}));
}

TEST_F(LabelColumns, HeldCellsHoldTheLabelOfTheValueTheyHold) {
  // The Mux frame at .001000 carries B, so the row for A repeats 255 together with SNA; value and
  // label have to be held as a pair. The Gear frame at .002000 makes no row, as it is not a frame
  // of the chosen message.
  convert({"--hold", "--no-datetime", "-s", "Mux.A"});
  EXPECT_EQ(read_file(dir_ / "out.csv"),
            crlf({"Timestamp,Mux.A,Mux.A.label", "1772352000.000000,255,SNA", "1772352000.001000,255,SNA",
                  "1772352000.003000,0,\"Zero, none\""}));

  convert({"-f", "message", "--hold", "--no-datetime", "-s", "Gear"}, "out");
  EXPECT_EQ(read_file(dir_ / "out" / "log" / "Gear.csv"),
            crlf({"Timestamp,Gear,Gear.label", "1772352000.002000,9,", "1772352000.003000,3,D"}));
}

TEST_F(LabelColumns, ConflictingOptionsAreRefusedByName) {
  struct Case {
    std::vector<std::string> extra;
    std::string reason;
  };
  const Case cases[] = {
      {{"--no-value-table"}, "option '--label-columns' cannot be used with option '--no-value-table'"},
      {{"-f", "raw"},
       "option '--label-columns' applies to the decoded formats (wide, long, message), not to raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"-d", "car.dbc", "-i", "log.bin", "-o", "out.csv", "--label-columns"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const test::RunResult r = run_tool(args, dir_.path(), {"TZ=UTC"});
    // Conflicts are found before any progress text is printed, which is why stdout must be empty.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tavrel2csv: error: " + c.reason), std::string::npos) << r.err;
  }
}

// Europe/Berlin's clocks go back from 03:00 CEST to 02:00 CET at 2024-10-27 01:00 UTC.
constexpr std::uint64_t CLOCK_CHANGE_US = 1'729'990'800'000'000;

// Places frames on both sides of the hour that Berlin's clocks repeat, where a local time without
// an offset fits two instants. The same log is also read in UTC and Seoul, so the expected
// differences come from the zone alone.
class IsoTime : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "car.dbc", std::string(test::CAR_DBC));
    // Relative to the clock change, the frames lie 30 minutes before it (plus 50 ms), one
    // microsecond before it, 5 microseconds after it and 30 minutes after it. In Berlin the first
    // and last therefore both show 02:30. The raw values 1 to 4 identify the frames in the
    // results, as 0.01 to 0.04.
    write_file(dir_ / "log.bin", records({
                                     record(CLOCK_CHANGE_US - 1'800'000'000 + 50'000, 0x200, 2, {1, 0}),
                                     record(CLOCK_CHANGE_US - 1'000'000 + 999'999, 0x200, 2, {2, 0}),
                                     record(CLOCK_CHANGE_US + 5, 0x200, 2, {3, 0}),
                                     record(CLOCK_CHANGE_US + 1'800'000'000, 0x200, 2, {4, 0}),
                                 }));
  }

  // Unlike the helper of the same name above, this one returns the content of the written file.
  // The zone is passed in the tool's environment, so the zone of the test process plays no part.
  std::string convert(const std::string& zone, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-d", "car.dbc", "-i", "log.bin", "-o", "out.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    const test::RunResult r = run_tool(args, dir_.path(), {"TZ=" + zone});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir_ / "out.csv");
  }

  TempDir dir_;
};

TEST_F(IsoTime, DateTimeCellsCarryMicrosecondsAndTheOffsetOfTheirInstant) {
  struct Case {
    std::string zone;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      // The hour from 02:00 to 03:00 comes twice; the offset tells which one a cell is in.
      {"Europe/Berlin",
       {"2024-10-27T02:30:00.050000+02:00", "2024-10-27T02:59:59.999999+02:00",
        "2024-10-27T02:00:00.000005+01:00", "2024-10-27T02:30:00.000000+01:00"}},
      {"UTC",
       {"2024-10-27T00:30:00.050000+00:00", "2024-10-27T00:59:59.999999+00:00",
        "2024-10-27T01:00:00.000005+00:00", "2024-10-27T01:30:00.000000+00:00"}},
      {"Asia/Seoul",
       {"2024-10-27T09:30:00.050000+09:00", "2024-10-27T09:59:59.999999+09:00",
        "2024-10-27T10:00:00.000005+09:00", "2024-10-27T10:30:00.000000+09:00"}},
  };
  // Cells are listed in frame order and serve both formats, which must write identical DateTime
  // text. The Timestamp column is the same in every zone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(convert(c.zone, {"--iso-time"}),
              crlf({"Timestamp,DateTime,Speed.Kph", "1729989000.050000," + c.cells[0] + ",0.01",
                    "1729990799.999999," + c.cells[1] + ",0.02", "1729990800.000005," + c.cells[2] + ",0.03",
                    "1729992600.000000," + c.cells[3] + ",0.04"}));
    EXPECT_EQ(
        convert(c.zone, {"--iso-time", "-f", "raw"}),
        crlf({"Timestamp,DateTime,CAN_ID,DLC,Data", "1729989000.050000," + c.cells[0] + ",0x200,2,01 00",
              "1729990799.999999," + c.cells[1] + ",0x200,2,02 00",
              "1729990800.000005," + c.cells[2] + ",0x200,2,03 00",
              "1729992600.000000," + c.cells[3] + ",0x200,2,04 00"}));
  }
  // Without the option the cell stays as it was.
  EXPECT_EQ(convert("Europe/Berlin", {"-f", "long", "-s", "Speed.Kph", "--end", "+1"}),
            crlf({"Timestamp,DateTime,Message,Signal,Value",
                  "1729989000.050000,2024-10-27 02:30:00.050,Speed,Kph,0.01"}));
}

// Bounds without a date are completed from the first frame, which in Berlin is 02:30:00.05 in
// summer time. The end 03:00 lies 3600 s after the clock change, so the frame at 1800 s is still
// inside the window.
TEST_F(IsoTime, StartAndEndTakeATimeOfDayOnTheDateOfTheFirstFrame) {
  // 02:30 happens twice on that date and the earlier one counts: the window ends before the second
  // frame, not an hour later.
  EXPECT_EQ(convert("Europe/Berlin", {"--no-datetime", "--end", "02:30:00.06"}),
            crlf({"Timestamp,Speed.Kph", "1729989000.050000,0.01"}));
  // 03:00 comes once, after the repeated hour; a start on a frame keeps it.
  EXPECT_EQ(convert("Europe/Berlin", {"--no-datetime", "--start", "02:30:00.05", "--end", "03:00"}),
            crlf({"Timestamp,Speed.Kph", "1729989000.050000,0.01", "1729990799.999999,0.02",
                  "1729990800.000005,0.03", "1729992600.000000,0.04"}));
  // Only the second frame fits: the first, at 09:30:00.05, is before the start, and the third
  // passes 10:00 by 5 microseconds.
  EXPECT_EQ(convert("Asia/Seoul", {"--no-datetime", "--start", "09:30:00.5", "--end", "10:00"}),
            crlf({"Timestamp,Speed.Kph", "1729990799.999999,0.02"}));
}

}  // namespace
}  // namespace tavrel
