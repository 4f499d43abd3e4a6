// Choosing signals, cutting a time window, resampling and holding values, and units in the
// headers, through the real executable: whole files and console lines compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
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

// Engine: a scaled signal with a unit, an offset one, and labels, one holding a comma. Mux: Sel
// carries A (with a unit) or B. Gear: labels only.
constexpr const char* SHAPE_DBC = R"(VERSION ""

BU_: ECU

BO_ 256 Engine: 8 ECU
 SG_ RPM : 0|16@1+ (0.25,0) [0|16383.75] "rpm" ECU
 SG_ Temp : 16|8@1+ (1,-40) [-40|215] "degC" ECU
 SG_ Mode : 24|8@1+ (1,0) [0|3] "" ECU

BO_ 512 Mux: 8 ECU
 SG_ Sel M : 0|8@1+ (1,0) [0|1] "" ECU
 SG_ A m0 : 8|16@1+ (0.5,0) [0|0] "V" ECU
 SG_ B m1 : 8|16@1- (1,0) [0|0] "" ECU

BO_ 768 Gear: 1 ECU
 SG_ Gear : 0|4@1+ (1,0) [0|15] "" ECU

VAL_ 256 Mode 0 "Off" 1 "On, idle" ;
VAL_ 768 Gear 0 "P" 1 "R" 2 "N" 3 "D" ;
)";

constexpr std::uint64_t BASE_US = 1'772'352'000'000'000;  // 2026-03-01 08:00:00 UTC

// In file order; the fourth frame is older than the three before it, and the last two share a
// time. The first frame is at 08:00:00.005.
std::vector<std::uint8_t> shape_log() {
  return records({
      record(BASE_US + 5'000, 256, 8, {0xA0, 0x0F, 130, 1, 0, 0, 0, 0}),   // 1000 rpm, 90, On
      record(BASE_US + 12'000, 512, 8, {0, 20, 0, 0, 0, 0, 0, 0}),         // Sel 0: A 10
      record(BASE_US + 20'000, 768, 1, {3}),                               // D
      record(BASE_US + 8'000, 256, 8, {0x30, 0x11, 131, 0, 0, 0, 0, 0}),   // 1100 rpm, 91, Off
      record(BASE_US + 25'000, 512, 8, {1, 0xFD, 0xFF, 0, 0, 0, 0, 0}),    // Sel 1: B -3
      record(BASE_US + 31'000, 256, 8, {0xC0, 0x12, 132, 1, 0, 0, 0, 0}),  // 1200 rpm, 92, On
      record(BASE_US + 40'000, 512, 8, {0, 30, 0, 0, 0, 0, 0, 0}),         // Sel 0: A 15
      record(BASE_US + 40'000, 768, 1, {2}),                               // N
  });
}

class ShapingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "shape.dbc", std::string(SHAPE_DBC));
    write_file(dir_ / "log.bin", shape_log());
  }

  // Converts log.bin into out.csv (or the folder out) with `extra` options; expects success.
  /// Runs with `extra` options; `status` is 3 where the run writes nothing.
  test::RunResult convert(std::vector<std::string> extra, int status = 0) {
    std::vector<std::string> args = {"-d", "shape.dbc", "-i", "log.bin", "-o", "out.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    test::RunResult r = run_tool(args, dir_.path(), {"TZ=UTC"});
    EXPECT_EQ(r.status, status) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return r;
  }
  std::string out() const { return read_file(dir_ / "out.csv"); }

  TempDir dir_;
};

TEST_F(ShapingEndToEnd, ChosenSignalsAloneInEveryDecodedFormat) {
  convert({"-s", "Engine.RPM", "*.A", "Gear.*"});
  // Mux's frame that carries B, not A, still has its row.
  EXPECT_EQ(out(), crlf({
                       "Timestamp,DateTime,Engine.RPM,Mux.A,Gear.Gear",
                       "1772352000.005000,2026-03-01 08:00:00.005,1000.0,,",
                       "1772352000.008000,2026-03-01 08:00:00.008,1100.0,,",
                       "1772352000.012000,2026-03-01 08:00:00.012,,10.0,",
                       "1772352000.020000,2026-03-01 08:00:00.020,,,D",
                       "1772352000.025000,2026-03-01 08:00:00.025,,,",
                       "1772352000.031000,2026-03-01 08:00:00.031,1200.0,,",
                       "1772352000.040000,2026-03-01 08:00:00.040,,15.0,N",
                   }));

  convert({"-f", "long", "--no-datetime", "-s", "*.Mode", "Mux.B"});
  EXPECT_EQ(out(), crlf({
                       "Timestamp,Message,Signal,Value",
                       "1772352000.005000,Engine,Mode,\"On, idle\"",
                       "1772352000.008000,Engine,Mode,Off",
                       "1772352000.031000,Engine,Mode,\"On, idle\"",
                       "1772352000.025000,Mux,B,-3",
                   }));

  const test::RunResult r =
      convert({"-f", "message", "-o", "out", "--no-datetime", "-s", "Mux.B", "Mux.Sel"});
  EXPECT_NE(r.out.find("  - 파일 수: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir_ / "out" / "log" / "Mux.csv"), crlf({
                                                             "Timestamp,Sel,B",
                                                             "1772352000.012000,0,",
                                                             "1772352000.025000,1,-3",
                                                             "1772352000.040000,0,",
                                                         }));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "log" / "Engine.csv"));

  // Raw frames are not decoded: the frames of the messages with a chosen signal are kept whole.
  convert({"-f", "raw", "-s", "Gear.Gear"});
  EXPECT_EQ(out(), crlf({"Timestamp,DateTime,CAN_ID,DLC,Data",
                         "1772352000.020000,2026-03-01 08:00:00.020,0x300,1,03",
                         "1772352000.040000,2026-03-01 08:00:00.040,0x300,1,02"}));
}

TEST_F(ShapingEndToEnd, PatternThatMatchesNothingStopsBeforeAnyInputWithCloseNames) {
  const test::RunResult r = run_tool({"-d", "shape.dbc", "-i", "log.bin", "-o", "out.csv", "-s", "Engine.*",
                                      "Engine.Rpm", "Gaer.Gear", "Brake.*"},
                                     dir_.path(), {"TZ=UTC"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, lf({"✓ DBC 파일 로드: shape.dbc", "  - 메시지 수: 3", "  - 시그널 수: 7"}));
  const std::string errors =
      "tavrel2csv: error: the pattern ('Engine.Rpm') for option '--signals' matches no signal of the "
      "database; "
      "close names: Engine.RPM\n"
      "tavrel2csv: error: the pattern ('Gaer.Gear') for option '--signals' matches no signal of the "
      "database; "
      "close names: Gear.Gear\n"
      "tavrel2csv: error: the pattern ('Brake.*') for option '--signals' matches no signal of the database; "
      "no signal name is close to it\n";
  EXPECT_EQ(r.err.rfind("usage: tavrel2csv", 0), 0u) << r.err;
  ASSERT_GE(r.err.size(), errors.size());
  EXPECT_EQ(r.err.substr(r.err.size() - errors.size()), errors);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.csv"));
}

TEST_F(ShapingEndToEnd, WindowKeepsFramesFromItsStartUpToItsEnd) {
  // The start lies exactly on a frame (kept), the end exactly on another (left out); the end counts
  // from the first frame in file order, 08:00:00.005.
  const test::RunResult r = convert({"--start", "2026-03-01 08:00:00.008", "--end", "+0.026"});
  EXPECT_EQ(out(), crlf({
                       "Timestamp,DateTime,Engine.RPM,Engine.Temp,Engine.Mode,Mux.Sel,Mux.A,Mux.B,Gear.Gear",
                       "1772352000.008000,2026-03-01 08:00:00.008,1100.0,91,Off,,,,",
                       "1772352000.012000,2026-03-01 08:00:00.012,,,,0,10.0,,",
                       "1772352000.020000,2026-03-01 08:00:00.020,,,,,,,D",
                       "1772352000.025000,2026-03-01 08:00:00.025,,,,1,,-3,",
                   }));
  EXPECT_EQ(r.out,
            lf({"✓ DBC 파일 로드: shape.dbc", "  - 메시지 수: 3", "  - 시그널 수: 7"}) + test::banner() +
                lf({"✓ bin 파일 읽기 완료: log.bin", "  - 총 메시지: 8",
                    "  - 시작 시간: 2026-03-01 08:00:00.005000", "  - 종료 시간: 2026-03-01 08:00:00.040000",
                    "  - 기간: 0.03 초", "  - 구간 내 메시지: 4/8 개", "✓ 메시지 디코딩 완료: 4/4 개",
                    "✓ Wide CSV 생성 완료: out.csv", "  - 행 수: 4", "  - 시그널 수: 7"}) +
                test::closing());

  // Seconds since 1970 with a fraction; the raw format is cut the same way.
  convert({"-f", "raw", "--start", "1772352000.025", "--end", "1772352000.040001"});
  EXPECT_EQ(out(), crlf({"Timestamp,DateTime,CAN_ID,DLC,Data",
                         "1772352000.025000,2026-03-01 08:00:00.025,0x200,8,01 FD FF 00 00 00 00 00",
                         "1772352000.031000,2026-03-01 08:00:00.031,0x100,8,C0 12 84 01 00 00 00 00",
                         "1772352000.040000,2026-03-01 08:00:00.040,0x200,8,00 1E 00 00 00 00 00 00",
                         "1772352000.040000,2026-03-01 08:00:00.040,0x300,1,02"}));
}

TEST_F(ShapingEndToEnd, WindowThatKeepsNothingStopsLikeAnEmptyLog) {
  const test::RunResult r = convert({"--start", "+1", "--end", "1772352009"}, 3);
  EXPECT_EQ(r.out.substr(r.out.find("  - 기간:")),
            lf({"  - 기간: 0.03 초", "  - 구간 내 메시지: 0/8 개", "✗ 메시지가 없습니다."}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.csv"));
}

TEST_F(ShapingEndToEnd, HeldWideRowsCarryEachSignalsLatestValue) {
  // A row per distinct time as in the plain table; B is held across the frames that carry A, the
  // labels are held as labels, and the frame at .008, stored after .020, is taken in order of time.
  convert({"--hold"});
  EXPECT_EQ(out(), crlf({
                       "Timestamp,DateTime,Engine.RPM,Engine.Temp,Engine.Mode,Mux.Sel,Mux.A,Mux.B,Gear.Gear",
                       "1772352000.005000,2026-03-01 08:00:00.005,1000.0,90,\"On, idle\",,,,",
                       "1772352000.008000,2026-03-01 08:00:00.008,1100.0,91,Off,,,,",
                       "1772352000.012000,2026-03-01 08:00:00.012,1100.0,91,Off,0,10.0,,",
                       "1772352000.020000,2026-03-01 08:00:00.020,1100.0,91,Off,0,10.0,,D",
                       "1772352000.025000,2026-03-01 08:00:00.025,1100.0,91,Off,1,10.0,-3,D",
                       "1772352000.031000,2026-03-01 08:00:00.031,1200.0,92,\"On, idle\",1,10.0,-3,D",
                       "1772352000.040000,2026-03-01 08:00:00.040,1200.0,92,\"On, idle\",0,15.0,-3,N",
                   }));
}

TEST_F(ShapingEndToEnd, RasterRowsLieOnMultiplesOfTheStepSince1970) {
  // 7 ms does not divide the first frame's time: the first row is the multiple before it, the last
  // the multiple before the last frame, so the frames at .040 come after the last row.
  const test::RunResult r = convert({"--raster", "7ms"});
  EXPECT_EQ(out(), crlf({
                       "Timestamp,DateTime,Engine.RPM,Engine.Temp,Engine.Mode,Mux.Sel,Mux.A,Mux.B,Gear.Gear",
                       "1772351999.999000,2026-03-01 07:59:59.999,,,,,,,",
                       "1772352000.006000,2026-03-01 08:00:00.006,1000.0,90,\"On, idle\",,,,",
                       "1772352000.013000,2026-03-01 08:00:00.013,1100.0,91,Off,0,10.0,,",
                       "1772352000.020000,2026-03-01 08:00:00.020,1100.0,91,Off,0,10.0,,D",
                       "1772352000.027000,2026-03-01 08:00:00.027,1100.0,91,Off,1,10.0,-3,D",
                       "1772352000.034000,2026-03-01 08:00:00.034,1200.0,92,\"On, idle\",1,10.0,-3,D",
                   }));
  EXPECT_NE(r.out.find("✓ Wide CSV 생성 완료: out.csv\n  - 행 수: 6\n  - 시그널 수: 7\n"), std::string::npos)
      << r.out;
}

TEST_F(ShapingEndToEnd, SignalsWindowAndRasterTogether) {
  // The window starts exactly on the frame at .008 (3 ms after the first) and ends exactly on the
  // two frames at .040, which it leaves out. The row at .000 comes before any kept frame.
  const test::RunResult r = convert({"-s", "*.Mode", "Mux.B", "Gear.*", "--start", "+0.003", "--end",
                                     "2026-03-01T08:00:00.040", "--raster", "0.01", "--units"});
  EXPECT_EQ(out(), crlf({
                       "Timestamp,DateTime,Engine.Mode,Mux.B,Gear.Gear",
                       "1772352000.000000,2026-03-01 08:00:00.000,,,",
                       "1772352000.010000,2026-03-01 08:00:00.010,Off,,",
                       "1772352000.020000,2026-03-01 08:00:00.020,Off,,D",
                       "1772352000.030000,2026-03-01 08:00:00.030,Off,-3,D",
                   }));
  EXPECT_NE(r.out.find("  - 구간 내 메시지: 5/8 개\n✓ 메시지 디코딩 완료: 5/5 개\n"), std::string::npos)
      << r.out;
}

TEST_F(ShapingEndToEnd, PerMessageTablesHeldOrOnARasterWithUnits) {
  convert({"-f", "message", "-o", "out", "--no-datetime", "--raster", "10ms", "--units"});
  // Each table's rows run over its own message's frames; Engine's frame at .008 is stored after
  // the one at .005 and held from the row at .010 on.
  EXPECT_EQ(read_file(dir_ / "out" / "log" / "Mux.csv"), crlf({
                                                             "Timestamp,Sel,A [V],B",
                                                             "1772352000.010000,,,",
                                                             "1772352000.020000,0,10.0,",
                                                             "1772352000.030000,1,10.0,-3",
                                                             "1772352000.040000,0,15.0,-3",
                                                         }));
  EXPECT_EQ(read_file(dir_ / "out" / "log" / "Engine.csv"), crlf({
                                                                "Timestamp,RPM [rpm],Temp [degC],Mode",
                                                                "1772352000.000000,,,",
                                                                "1772352000.010000,1100.0,91,Off",
                                                                "1772352000.020000,1100.0,91,Off",
                                                                "1772352000.030000,1100.0,91,Off",
                                                            }));

  // Held without a raster: a row per frame as stored, the cells a frame does not carry held.
  convert({"-f", "message", "-o", "out", "--no-datetime", "--hold"});
  EXPECT_EQ(read_file(dir_ / "out" / "log" / "Mux.csv"), crlf({
                                                             "Timestamp,Sel,A,B",
                                                             "1772352000.012000,0,10.0,",
                                                             "1772352000.025000,1,10.0,-3",
                                                             "1772352000.040000,0,15.0,-3",
                                                         }));
}

TEST_F(ShapingEndToEnd, UnitsInTheHeaderOrAUnitColumn) {
  convert({"--units", "--no-datetime", "--end", "+0.001"});
  EXPECT_EQ(out(), crlf({"Timestamp,Engine.RPM [rpm],Engine.Temp [degC],Engine.Mode",
                         "1772352000.005000,1000.0,90,\"On, idle\""}));

  convert({"-f", "long", "--units", "--no-datetime", "-s", "Engine.RPM", "Mux.A", "Gear.Gear"});
  EXPECT_EQ(out(), crlf({
                       "Timestamp,Message,Signal,Value,Unit",
                       "1772352000.005000,Engine,RPM,1000.0,rpm",
                       "1772352000.008000,Engine,RPM,1100.0,rpm",
                       "1772352000.031000,Engine,RPM,1200.0,rpm",
                       "1772352000.012000,Mux,A,10.0,V",
                       "1772352000.040000,Mux,A,15.0,V",
                       "1772352000.020000,Gear,Gear,D,",
                       "1772352000.040000,Gear,Gear,N,",
                   }));
}

// The cells of one CSV row (quoted cells as written, quotes included).
std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (const char c : row) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// The data rows of a table by their Timestamp cell, each a map from column name to cell.
std::map<std::string, std::map<std::string, std::string>> rows_by_time(const std::string& table) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  const std::vector<std::string> header = cells_of(table.substr(0, table.find("\r\n")));
  std::size_t begin = table.find("\r\n") + 2;
  while (begin < table.size()) {
    const std::size_t end = table.find("\r\n", begin);
    const std::vector<std::string> cells = cells_of(table.substr(begin, end - begin));
    auto& row = rows[cells.front()];
    for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i) row[header[i]] = cells[i];
    begin = end + 2;
  }
  return rows;
}

// A held or rastered row holds the latest value at or before its time from the whole log, so the
// rows a window keeps are the same rows as without the window, whether the log is in time order
// or not, in the wide and in the per-message tables.
TEST_F(ShapingEndToEnd, WindowKeepsTheHeldValuesOfTheRowsItKeeps) {
  std::vector<std::uint8_t> ordered;
  {
    // The same frames in time order (the two at .040 in file order).
    const std::vector<std::uint8_t> log = shape_log();
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < log.size(); i += 21)
      frames.emplace_back(log.begin() + i, log.begin() + i + 21);
    std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
      std::uint64_t ta = 0, tb = 0;
      std::memcpy(&ta, a.data(), 8);
      std::memcpy(&tb, b.data(), 8);
      return ta < tb;
    });
    for (const auto& f : frames) ordered.insert(ordered.end(), f.begin(), f.end());
  }
  const std::vector<std::vector<std::string>> windows = {
      // Offsets count from the first frame, at .005.
      {"--start", "+0.010"},                     // Engine's first two frames and Mux's first before it
      {"--start", "+0.016", "--end", "+0.033"},  // Mux's B and Engine's third; Gear's D before, N after
      {"--start", "1772352000.0255"},            // between rows of a 3 ms raster
      {"--start", "+0.025", "--end", "+0.029"},  // Engine's third frame alone
  };
  const std::vector<std::vector<std::string>> layouts = {
      {"--hold"}, {"--raster", "7ms"}, {"--raster", "3ms"}};
  for (const auto& [name, log] : {std::pair{"out of order", shape_log()}, std::pair{"in order", ordered}}) {
    write_file(dir_ / "log.bin", log);
    for (const char* format : {"wide", "message"}) {
      for (const auto& layout : layouts) {
        const bool wide = std::string(format) == "wide";
        std::vector<std::string> whole = {"-f", format, "-o", wide ? "whole.csv" : "whole"};
        whole.insert(whole.end(), layout.begin(), layout.end());
        convert(whole);
        for (const auto& window : windows) {
          std::vector<std::string> cut = {"-f", format, "-o", wide ? "cut.csv" : "cut"};
          cut.insert(cut.end(), layout.begin(), layout.end());
          cut.insert(cut.end(), window.begin(), window.end());
          SCOPED_TRACE(std::string(name) + " " + format + " " + layout[0] + " " + window[1]);
          std::filesystem::remove_all(dir_ / "cut");
          convert(cut);
          // The wide table is one file; the per-message tables one per message with frames in the window.
          std::vector<std::string> files = {".csv"};
          if (!wide) {
            files.clear();
            for (const auto& entry : std::filesystem::directory_iterator(dir_ / "cut" / "log")) {
              files.push_back("/log/" + entry.path().filename().string());
            }
          }
          ASSERT_FALSE(files.empty());
          for (const std::string& file : files) {
            const auto all = rows_by_time(read_file(dir_ / ("whole" + file)));
            const auto kept = rows_by_time(read_file(dir_ / ("cut" + file)));
            EXPECT_FALSE(kept.empty()) << file;
            for (const auto& [time, row] : kept) {
              const auto same = all.find(time);
              ASSERT_NE(same, all.end()) << file << " " << time;
              // The wide table has the columns of the messages with frames in the window.
              for (const auto& [column, cell] : row)
                EXPECT_EQ(cell, same->second.at(column)) << file << " " << time << " " << column;
            }
          }
        }
        std::filesystem::remove_all(dir_ / "whole");
      }
    }
  }
}

}  // namespace
}  // namespace tavrel
