#include "tables/raw_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/console_report.h"
#include "framelog/frame_log.h"
#include "scoped_time_zone.h"
#include "test_support.h"

namespace tavrel {
namespace {

using test::crlf;
using test::record;
using test::records;

/// The raw table of `frames` at `path`, written as a conversion writes it; returns the report.
std::string write_raw(std::span<const CANMessage> frames, const std::string& path) {
  std::ostringstream report;
  ConsoleReport console(report);
  const TableOptions options;
  RawTableWriter writer(path, options);
  writer.begin(frames.size());
  writer.add(frames);
  writer.finish(console);
  return report.str();
}

TEST(RawTable, WritesEveryFrameInFileOrder) {
  test::ScopedTimeZone zone("Asia/Seoul");
  // Through the reader, as the conversion does: a DLC of 12 keeps eight bytes, times run backwards.
  test::TempDir dir;
  test::write_file(
      dir / "log.bin",
      records({
          record(1'500'000, 0x005, 3, {0x01, 0xA2, 0xFF}),
          record(1'700'000'000'123'999, 0x12345, 12, {0, 1, 2, 3, 4, 5, 6, 0xAB}),
          record(5, 0x7FF, 0, {0xEE}),
          record(1'700'000'000'999'000, 0xFFFFFFFF, 255, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}),
          record(1'700'000'000'000'000, 0x7B, 1, {0x0F}),
      }));
  const std::vector<std::string> parts = {(dir / "log.bin").string()};
  FrameLogReader reader(parts, false);
  const std::span<const CANMessage> frames = reader.next();
  const std::string path = (dir / "raw.csv").string();
  const std::string report = write_raw(frames, path);

  EXPECT_EQ(test::read_file(path),
            crlf({
                "Timestamp,DateTime,CAN_ID,DLC,Data",
                "1.500000,1970-01-01 09:00:01.500,0x005,3,01 A2 FF",
                "1700000000.123999,2023-11-15 07:13:20.123,0x12345,12,00 01 02 03 04 05 06 AB",
                "0.000005,1970-01-01 09:00:00.000,0x7FF,0,",
                "1700000000.999000,2023-11-15 07:13:20.999,0xFFFFFFFF,255,10 20 30 40 50 60 70 80",
                "1700000000.000000,2023-11-15 07:13:20.000,0x07B,1,0F",
            }));
  EXPECT_EQ(report, test::lf({"✓ Raw CSV 생성 완료: " + path, "  - 행 수: 5"}));
}

TEST(RawTable, WritesTheHeaderAloneForNoFrames) {
  test::TempDir dir;
  const std::string path = (dir / "empty.csv").string();
  const std::string report = write_raw({}, path);
  EXPECT_EQ(test::read_file(path), crlf({"Timestamp,DateTime,CAN_ID,DLC,Data"}));
  EXPECT_EQ(report, test::lf({"✓ Raw CSV 생성 완료: " + path, "  - 행 수: 0"}));
}

TEST(RawTable, OutputFailuresNameTheFileAndPrintNothing) {
  test::TempDir dir;
  const std::vector<CANMessage> frames = {{1'500'000, 0x123, 1, {0x42}}};
  struct Case {
    std::string path;
    std::string message;
  };
  const std::string missing = (dir / "new" / "out.csv").string();
  const Case cases[] = {
      {missing, "cannot create " + missing + ": No such file or directory"},
      {"/dev/full", "cannot write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::ostringstream report;
    ConsoleReport console(report);
    try {
      const TableOptions options;
      RawTableWriter writer(c.path, options);
      writer.begin(frames.size());
      writer.add(frames);
      writer.finish(console);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(report.str(), "");
  }
}

TEST(RawTable, TimeBeyondTheDateRangeHasAnEmptyDateTimeCell) {
  test::ScopedTimeZone zone("UTC");
  const std::vector<CANMessage> frames = {
      {1'500'000, 0x123, 1, {0x42}},
      {18'446'744'073'709'551'615u, 0x124, 0, {}},
      {2'500'000, 0x125, 0, {}},
  };
  test::TempDir dir;
  const std::string path = (dir / "raw.csv").string();
  EXPECT_EQ(write_raw(frames, path), "✓ Raw CSV 생성 완료: " + path + "\n  - 행 수: 3\n");
  EXPECT_EQ(test::read_file(path),
            crlf({"Timestamp,DateTime,CAN_ID,DLC,Data", "1.500000,1970-01-01 00:00:01.500,0x123,1,42",
                  "18446744073709.550781,,0x124,0,", "2.500000,1970-01-01 00:00:02.500,0x125,0,"}));
}

}  // namespace
}  // namespace tavrel
