// Runs the real tavrel2csv in a temporary folder and compares exact bytes: console lines, exit
// status and the files written.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/version.h"
#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::banner;
using test::closing;
using test::crlf;
using test::lf;
using test::record;
using test::records;
using test::run_tool;
using test::TempDir;
using Words = std::vector<std::string>;

const std::string RULE(60, '=');
const std::vector<std::string> UTC = {"TZ=UTC"};

using test::CAR_DBC;
using test::reading;
using test::times;

std::string db_lines(const std::string& path) { return test::db_lines(path, 2, 3); }
std::string raw_written(const std::string& path, int rows) {
  return lf({"✓ Raw CSV 생성 완료: " + path, "  - 행 수: " + std::to_string(rows)});
}

std::string joined(const Words& words) {
  std::string s;
  for (const auto& w : words) s += w + ' ';
  return s;
}

// A folder holding car.dbc, the database every run below loads.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { test::write_file(dir_ / "car.dbc", std::string(CAR_DBC)); }
  test::RunResult run(const Words& args, const std::vector<std::string>& env = UTC) {
    return run_tool(args, dir_.path(), env);
  }
  TempDir dir_;
};

TEST_F(EndToEnd, HelpGoesToStandardOutputWithStatusZero) {
  for (const Words& args : {Words{"-h"}, Words{"--help"}, Words{"-d", "missing.dbc", "--help"}}) {
    SCOPED_TRACE(joined(args));
    const auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: tavrel2csv ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Tavrel CAN Logger bin 파일을 CSV로 변환\n"), std::string::npos);
    const std::string tail = std::string(help_epilog());
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  }
}

TEST_F(EndToEnd, VersionGoesToStandardOutputWithStatusZeroBeforeTheDatabaseIsLoaded) {
  for (const Words& args :
       {Words{"--version"}, Words{"-d", "missing.dbc", "-i", "a.bin", "-o", "o.csv", "--version"}}) {
    SCOPED_TRACE(joined(args));
    const auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tavrel2csv " + std::string(VERSION) + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.csv"));
}

TEST_F(EndToEnd, RejectedCommandLineGivesUsageAndReasonOnStandardErrorAndStatusTwo) {
  test::write_file(dir_ / "a.bin", record(1'000'000, 0x100, 0));
  // The database and the log exist, so any status but 2 means the command line got through.
  const Words cases[] = {
      {"-d", "car.dbc", "-i", "a.bin"},
      {"-i", "a.bin", "-o", "out.csv"},
      {"-d", "car.dbc", "-o", "out.csv"},
      {"-d", "car.dbc", "-i", "a.bin", "-o", "out.csv", "--bogus"},
      {"-d", "car.dbc", "-i", "a.bin", "-o"},
      {"-d", "car.dbc", "-o", "out.csv", "-i"},
      {"-d", "car.dbc", "-i", "-o", "out.csv"},
      {"-d", "car.dbc", "-i", "a.bin", "-o", "out.csv", "--no-datetime", "stray"},
      {"stray", "-d", "car.dbc", "-i", "a.bin", "-o", "out.csv"},
      {"-d", "car.dbc", "-i", "a.bin", "-o", "out.csv", "-f", "w"},
      {"-d", "car.dbc", "-i", "a.bin", "-o", "out.csv", "-f", "WIDE"},
      {"-d", "car.dbc", "-i", "a.bin", "-o", "out.csv", "--no"},
      {"-d", "car.dbc", "-i", "a.bin", "-o", "out.csv", "--NO-DATETIME"},
      {"-d", "car.dbc", "-i", "a.bin", "-o", "out.csv", "--dbc-encoding", "klingon"},
  };
  for (const Words& args : cases) {
    SCOPED_TRACE(joined(args));
    const auto r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: tavrel2csv ", 0), 0u) << r.err;
    // The usage line and one line of reason.
    const auto first_break = r.err.find('\n');
    ASSERT_NE(first_break, std::string::npos);
    EXPECT_EQ(r.err.find('\n', first_break + 1), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find("tavrel2csv: error: ", first_break), first_break + 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
}

TEST_F(EndToEnd, DatabaseThatCannotBeLoadedEndsWithStatusOneBeforeAnyInput) {
  fs::create_directory(dir_ / "folder.dbc");
  test::write_file(dir_ / "broken.dbc", std::string("VERSION \"\"\n\nBO_ 256 Engine 8 ECU\n"));
  for (const std::string name : {"missing.dbc", "folder.dbc", "broken.dbc"}) {
    SCOPED_TRACE(name);
    const auto r = run({"-d", name, "-i", "nowhere.bin", "-o", "out.csv", "-f", "raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
  // A syntax error names the line and column.
  const auto r = run({"-d", "broken.dbc", "-i", "a.bin", "-o", "out.csv"});
  EXPECT_NE(r.err.find("broken.dbc:3:"), std::string::npos) << r.err;
}

// What the reader skipped goes to standard error after the database lines, at most 20 lines and a
// count of the rest; the database still loads and converts.
TEST_F(EndToEnd, DatabaseWarningsGoToStandardErrorAndTheRestConverts) {
  std::string dbc = "BO_ 256 Engine: 8 ECU\n SG_ Rpm : 0|16@1+ (1,0) [0|65535] \"rpm\" ECU\n";
  std::string expected_err;
  for (int i = 0; i < 23; ++i) {
    const std::string name = "Bad" + std::to_string(i);
    dbc += " SG_ " + name + " : 16|8@1+ (1,0) [0|0 \"\" ECU\n";
    if (i < 20) {
      expected_err += "bad.dbc:" + std::to_string(i + 3) + ":" + std::to_string(28 + name.size()) +
                      ": warning: expected ']' after maximum, found string \"\"; signal " + name +
                      " skipped\n";
    }
  }
  dbc +=
      " SG_ Temp : 16|8@1+ (1,-40) [-40|215] \"\xB0"
      "C\" ECU\n";
  expected_err = "bad.dbc: warning: 1 string not in UTF-8 was read as Windows-1252\n" + expected_err;
  expected_err.resize(expected_err.rfind("bad.dbc:22:"));  // the encoding line is the first of the 20
  expected_err += "... 4 more warnings not shown\n";
  test::write_file(dir_ / "bad.dbc", dbc);
  test::write_file(dir_ / "a.bin", record(1'000'000, 0x100, 8, {0x10, 0x27, 0x50}));

  const auto r = run({"-d", "bad.dbc", "-i", "a.bin", "-o", "out.csv", "-f", "long", "--no-datetime"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, expected_err);
  EXPECT_EQ(r.out.rfind(lf({"✓ DBC 파일 로드: bad.dbc", "  - 메시지 수: 1", "  - 시그널 수: 2", ""}), 0), 0u)
      << r.out;
  EXPECT_EQ(test::read_file(dir_ / "out.csv"),
            crlf({"Timestamp,Message,Signal,Value", "1.000000,Engine,Rpm,10000", "1.000000,Engine,Temp,40"}));
}

// Korean tools save in CP949: with the encoding named, labels reach the table as UTF-8, also one
// whose CP949 bytes happen to be valid UTF-8 too (창 is C3 A2, "â" in UTF-8).
TEST_F(EndToEnd, DbcEncodingReadsLegacyStringsInTheNamedEncoding) {
  test::write_file(dir_ / "kr.dbc",
                   std::string("BO_ 256 Engine: 8 ECU\n SG_ Gear : 0|8@1+ (1,0) [0|0] \"\" ECU\n"
                               "VAL_ 256 Gear 0 \"\xC1\xD6\xC2\xF7\" 1 \"\xC3\xA2\";\n"));
  test::write_file(dir_ / "a.bin",
                   records({record(1'000'000, 0x100, 1, {0}), record(2'000'000, 0x100, 1, {1})}));
  const auto r =
      run({"-d", "kr.dbc", "-i", "a.bin", "-o", "out.csv", "--no-datetime", "--dbc-encoding", "cp949"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kr.dbc: warning: 2 strings not in UTF-8 were read as cp949\n");
  EXPECT_EQ(test::read_file(dir_ / "out.csv"),
            crlf({"Timestamp,Engine.Gear", "1.000000,주차", "2.000000,창"}));
}

TEST_F(EndToEnd, RawConversionWritesEveryFrameAndReportsEachStage) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> log;
    Words args;
    std::vector<std::string> env;
    std::string out;  // console after the database lines
    std::string output_file;
    std::string csv;
  };
  std::vector<std::uint8_t> with_tail =
      records({record(1'710'462'600'000'000, 0x18FF50E5, 8, {1, 2, 3, 4, 5, 6, 7, 8}),
               record(1'710'462'601'234'567, 0x100, 2, {0xDE, 0xAD})});
  with_tail.insert(with_tail.end(), {9, 9, 9, 9, 9});  // 47 bytes: two records and a tail
  const Case cases[] = {
      {"identifiers, DLC 0 and 12, times running backwards, --no-datetime keeps DateTime",
       records({record(1'500'000, 0x5, 3, {0x01, 0xA2, 0xFF}),
                record(1'000'005, 0x12345, 12, {1, 2, 3, 4, 5, 6, 7, 8}), record(0, 0x7FF, 0)}),
       {"-d", "car.dbc", "-i", "log.bin", "--form", "raw", "-o", "./out.csv", "--no-d"},
       UTC,
       banner() + reading("log.bin", 3) +
           times("1970-01-01 00:00:01.500000", "1970-01-01 00:00:00", "-1.50") + raw_written("out.csv", 3) +
           closing(),
       "out.csv",
       crlf({"Timestamp,DateTime,CAN_ID,DLC,Data", "1.500000,1970-01-01 00:00:01.500,0x005,3,01 A2 FF",
             "1.000005,1970-01-01 00:00:01.000,0x12345,12,01 02 03 04 05 06 07 08",
             "0.000000,1970-01-01 00:00:00.000,0x7FF,0,"})},
      {"47 bytes give two frames; local time of the machine's zone",
       with_tail,
       {"-i", "./log.bin", "-o", "", "-d", "car.dbc", "-f", "raw"},
       {"TZ=Asia/Seoul"},
       banner() + reading("log.bin", 2) + times("2024-03-15 09:30:00", "2024-03-15 09:30:01.234567", "1.23") +
           raw_written("log.csv", 2) + closing(),
       "log.csv",
       crlf({"Timestamp,DateTime,CAN_ID,DLC,Data",
             "1710462600.000000,2024-03-15 09:30:00.000,0x18FF50E5,8,01 02 03 04 05 06 07 08",
             "1710462601.234567,2024-03-15 09:30:01.234,0x100,2,DE AD"})},
      {"single frame",
       record(1'710'462'600'500'000, 0x200, 2, {0x10, 0x27}),
       {"-d", "car.dbc", "-f", "raw", "-i", "log.bin", "-o", "csv_files/"},
       UTC,
       banner() + reading("log.bin", 1) +
           times("2024-03-15 00:30:00.500000", "2024-03-15 00:30:00.500000", "0.00") +
           raw_written("csv_files", 1) + closing(),
       "csv_files",
       crlf({"Timestamp,DateTime,CAN_ID,DLC,Data",
             "1710462600.500000,2024-03-15 00:30:00.500,0x200,2,10 27"})},
      {"empty log stops after reading",
       {},
       {"-d", "car.dbc", "-f", "raw", "-i", "log.bin", "-o", "out.csv"},
       UTC,
       banner() + reading("log.bin", 0) + lf({"✗ 메시지가 없습니다."}),
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::write_file(dir / "car.dbc", std::string(CAR_DBC));
    test::write_file(dir / "log.bin", c.log);
    const auto r = run_tool(c.args, dir.path(), c.env);
    EXPECT_EQ(r.status, c.output_file.empty() ? 3 : 0);  // 3: nothing written
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, db_lines("car.dbc") + c.out);
    if (c.output_file.empty()) {
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
          << "nothing beside car.dbc and log.bin";
    } else {
      EXPECT_EQ(test::read_file(dir / c.output_file), c.csv);
    }
  }
}

TEST_F(EndToEnd, MissingInputIsReportedAndTheOthersAreStillConverted) {
  fs::create_directory(dir_ / "logs");
  test::write_file(dir_ / "logs" / "a.bin", record(1'000'000, 0x100, 1, {0x01}));
  test::write_file(dir_ / "c.bin", record(2'000'000, 0x200, 1, {0x02}));
  // -o names an existing directory: each table goes beside its own input.
  fs::create_directory(dir_ / "out");
  const auto r = run({"-d", "car.dbc", "-f", "raw", "-o", "out/", "-i", "logs//a.bin", "./b.bin", "c.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::string one = times("1970-01-01 00:00:01", "1970-01-01 00:00:01", "0.00");
  const std::string two = times("1970-01-01 00:00:02", "1970-01-01 00:00:02", "0.00");
  EXPECT_EQ(r.out, db_lines("car.dbc") + banner() + reading("logs/a.bin", 1) + one +
                       raw_written("logs/a.csv", 1) + closing() + lf({"✗ 파일을 찾을 수 없음: ./b.bin"}) +
                       banner() + reading("c.bin", 1) + two + raw_written("c.csv", 1) + closing());
  EXPECT_EQ(test::read_file(dir_ / "logs" / "a.csv"),
            crlf({"Timestamp,DateTime,CAN_ID,DLC,Data", "1.000000,1970-01-01 00:00:01.000,0x100,1,01"}));
  EXPECT_EQ(test::read_file(dir_ / "c.csv"),
            crlf({"Timestamp,DateTime,CAN_ID,DLC,Data", "2.000000,1970-01-01 00:00:02.000,0x200,1,02"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(EndToEnd, RepeatedInputOptionKeepsOnlyTheLastList) {
  test::write_file(dir_ / "a.bin", record(1'000'000, 0x100, 0));
  test::write_file(dir_ / "b.bin", record(1'000'000, 0x100, 0));
  const auto r = run({"-d", "car.dbc", "-i", "a.bin", "-f", "raw", "-o", ".", "-i", "b.bin", "nope.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("a.bin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("✓ Raw CSV 생성 완료: b.csv\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("✗ 파일을 찾을 수 없음: nope.bin\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "a.csv"));
  EXPECT_TRUE(fs::exists(dir_ / "b.csv"));
}

TEST_F(EndToEnd, FailedConversionIsReportedAndTheNextInputGoesOn) {
  test::write_file(dir_ / "good.bin", record(1'000'000, 0x100, 0));
  fs::create_directory(dir_ / "folder.bin");
  const std::string good_run =
      banner() + reading("good.bin", 1) + times("1970-01-01 00:00:01", "1970-01-01 00:00:01", "0.00");
  struct Case {
    const char* name;
    Words args;
    std::string before_failure;  // console lines of the failed input up to its failure line
    std::string failure;         // start of the failure line
    std::string in_message;      // part of the message, also the trace's first line
    bool next_succeeds;          // false when the second input shares the failing output
  };
  const Case cases[] = {
      {"input is a directory",
       {"-i", "folder.bin/", "good.bin", "-o", "."},
       banner(),
       "✗ 변환 실패 (folder.bin/): ",
       "folder.bin",
       true},
      {"text given as a log",
       {"-i", "car.dbc", "good.bin", "-o", "."},
       banner(),
       "✗ 변환 실패 (car.dbc): ",
       "car.dbc does not look like a frame log",
       true},
      {"output directory missing",
       {"-i", "good.bin", "good.bin", "-o", "new/out.csv"},
       good_run,
       "✗ 변환 실패 (good.bin): ",
       "new/out.csv",
       false},
      {"disk full",
       {"-i", "good.bin", "good.bin", "-o", "/dev/full"},
       good_run,
       "✗ 변환 실패 (good.bin): ",
       "/dev/full",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Words args = {"-d", "car.dbc", "-f", "raw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    const std::string head = db_lines("car.dbc") + c.before_failure + c.failure;
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const auto line_end = r.out.find('\n', head.size());
    ASSERT_NE(line_end, std::string::npos);
    const std::string message = r.out.substr(head.size(), line_end - head.size());
    EXPECT_NE(message.find(c.in_message), std::string::npos) << message;
    EXPECT_EQ(r.out.find("✓ Raw"), r.out.find("✓ Raw", line_end)) << "no table before the failure";
    // The trace starts with the same message; the second input is converted afterwards.
    EXPECT_EQ(r.err.rfind(message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out.substr(line_end + 1, banner().size()), banner());
    if (c.next_succeeds) {
      EXPECT_EQ(r.out.substr(r.out.size() - closing().size()), closing());
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

TEST_F(EndToEnd, OutputGoesWhereTheOutputOptionAndFormatSay) {
  // One frame of each message of car.dbc, so the decoded formats have tables to write.
  const auto log =
      records({record(1'000'000, 256, 8, {0x10, 0x27, 0x64}), record(1'100'000, 512, 2, {0xC4, 0x09})});
  struct Case {
    const char* name;
    Words args;
    std::vector<std::string> files;  // expected afterwards (relative to the run folder)
    std::vector<std::string> directories;
  };
  const Case cases[] = {
      {"existing directory: beside the input",
       {"-f", "raw", "-i", "logs/a.bin", "-o", "outdir"},
       {"logs/a.csv"},
       {}},
      {"trailing separator names a file",
       {"-f", "wide", "-i", "logs/a.bin", "-o", "csv_files/"},
       {"csv_files"},
       {}},
      {"empty output: beside each input",
       {"-f", "long", "-i", "logs/a.bin", "b.bin", "-o", ""},
       {"logs/a.csv", "b.csv"},
       {}},
      {"message into a directory per input",
       {"-f", "message", "-i", "logs/a.bin", "b.bin", "-o", "tables"},
       {},
       {"tables/a", "tables/b"}},
      {"message beside an existing file",
       {"-f", "message", "-i", "logs/a.bin", "-o", "outdir/existing.csv"},
       {},
       {"outdir/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::write_file(dir / "car.dbc", std::string(CAR_DBC));
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "outdir");
    test::write_file(dir / "outdir" / "existing.csv", std::string("keep"));
    test::write_file(dir / "logs" / "a.bin", log);
    test::write_file(dir / "b.bin", log);
    Words args = {"-d", "car.dbc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tool(args, dir.path(), UTC);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << r.out;
    for (const auto& f : c.files) {
      EXPECT_TRUE(fs::is_regular_file(dir / f)) << f << "\n" << r.out;
    }
    for (const auto& d : c.directories) {
      EXPECT_TRUE(fs::is_directory(dir / d)) << d << "\n" << r.out;
      EXPECT_FALSE(fs::is_empty(dir / d)) << d;
    }
    EXPECT_EQ(test::read_file(dir / "outdir" / "existing.csv"), "keep");
  }
}

TEST(Examples, BundledLogConvertsWithBundledDatabase) {
  TempDir dir;
  const fs::path examples = test::source_dir() / "examples";
  const auto r =
      run_tool({"-d", (examples / "example.dbc").string(), "-i", (examples / "example.bin").string(), "-o",
                (dir / "example.csv").string(), "-f", "raw"},
               dir.path(), UTC);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  - 메시지 수: 4\n  - 시그널 수: 12\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(times("2024-03-15 00:30:00", "2024-03-15 00:30:02.850000", "2.85")), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  - 행 수: 40\n"), std::string::npos) << r.out;
  const std::string csv = test::read_file(dir / "example.csv");
  EXPECT_EQ(
      csv.rfind("Timestamp,DateTime,CAN_ID,DLC,Data\r\n1710462600.000000,2024-03-15 00:30:00.000,0x100,8,",
                0),
      0u)
      << csv.substr(0, 200);
  EXPECT_NE(csv.find(",0x7DF,3,02 01 0C\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",0x18FF50E5,8,"), std::string::npos);
}

}  // namespace
}  // namespace tavrel
