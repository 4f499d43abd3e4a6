// A conversion goes through a log several times: these compare whole tables of the same frames
// read in different ways (in or out of time order, in parts, through a pipe), with logs long enough
// for many pieces and for records fetched by number from far apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;

constexpr const char* DBC = R"(VERSION ""

BU_: ECU

BO_ 256 Engine: 8 ECU
 SG_ RPM : 0|16@1+ (0.25,0) [0|16383.75] "rpm" ECU
 SG_ Mode : 24|2@1+ (1,0) [0|3] "" ECU

BO_ 512 Mux: 8 ECU
 SG_ Sel M : 0|1@1+ (1,0) [0|1] "" ECU
 SG_ A m0 : 8|16@1+ (0.5,0) [0|0] "V" ECU
 SG_ B m1 : 8|16@1- (1,0) [0|0] "" ECU

BO_ 768 Gear: 1 ECU
 SG_ Gear : 0|2@1+ (1,0) [0|3] "" ECU

VAL_ 256 Mode 0 "Off" 1 "On, idle" ;
VAL_ 768 Gear 0 "P" 1 "R" 2 "N" ;
)";

constexpr std::size_t FRAMES = 150'000;  // more than the records fetched by number at once

struct Frame {
  std::uint64_t time_us;
  std::vector<std::uint8_t> bytes;
};

// FRAMES frames at distinct times, 100 us apart on average, of the three messages and an unknown
// identifier, with random payloads (a Gear frame one byte long, an Engine frame now and then short).
std::vector<Frame> frames() {
  std::mt19937_64 rng(3);
  std::vector<Frame> list;
  std::uint64_t time = 1'772'352'000'000'000;
  constexpr std::uint32_t IDS[] = {256, 512, 768, 0x7F0};
  for (std::size_t i = 0; i < FRAMES; ++i) {
    time += 1 + rng() % 199;
    const std::uint32_t id = IDS[rng() % 4];
    const std::uint64_t payload = rng();
    const auto dlc = static_cast<std::uint8_t>(id == 768 ? 1 : (rng() % 16 == 0 ? 2 : 8));
    std::vector<std::uint8_t> r = test::record(time, id, dlc);
    for (std::size_t b = 0; b < dlc; ++b) r[13 + b] = static_cast<std::uint8_t>(payload >> (8 * b));
    list.push_back({time, std::move(r)});
  }
  return list;
}

std::vector<std::uint8_t> bytes_of(const std::vector<Frame>& list) {
  std::vector<std::uint8_t> bytes;
  for (const Frame& f : list) bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
  return bytes;
}

// The same frames, those of each 5,000 in random order and some moved far back.
std::vector<Frame> shuffled(std::vector<Frame> list) {
  std::mt19937_64 rng(4);
  for (std::size_t first = 0; first < list.size(); first += 5'000) {
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(first);
    std::shuffle(begin,
                 begin + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5'000, list.size() - first)), rng);
  }
  for (std::size_t i = 0; i < 20; ++i) std::swap(list[rng() % 1'000], list[list.size() - 1 - rng() % 1'000]);
  return list;
}

// Every file under `dir` (or the file itself), by its path below it.
std::vector<std::pair<std::string, std::string>> tables(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!fs::is_directory(path)) return {{"", read_file(path)}};
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (entry.is_regular_file())
      files.emplace_back(fs::relative(entry.path(), path).string(), read_file(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class PassesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "car.dbc", std::string(DBC));
    fs::create_directory(dir_ / "ordered");
    fs::create_directory(dir_ / "mixed");
    const std::vector<Frame> ordered = frames();
    write_file(dir_ / "ordered" / "log.bin", bytes_of(ordered));
    const std::vector<std::uint8_t> mixed = bytes_of(shuffled(ordered));
    write_file(dir_ / "mixed" / "log.bin", mixed);
    // Two parts of the mixed log, cut inside a record.
    const std::size_t cut = mixed.size() / 3 + 10;
    write_file(dir_ / "part1.bin", std::vector<std::uint8_t>(mixed.begin(), mixed.begin() + cut));
    write_file(dir_ / "part2.bin", std::vector<std::uint8_t>(mixed.begin() + cut, mixed.end()));
  }

  // Converts with `args` (each run its own output `out`), expects success and returns the tables.
  std::vector<std::pair<std::string, std::string>> convert(std::vector<std::string> args,
                                                           const test::Streams* streams = nullptr) {
    fs::remove_all(dir_ / "out");
    args.insert(args.begin(), {"-d", "car.dbc", "-o", "out", "--threads", "1"});
    const test::RunResult r = streams != nullptr
                                  ? test::run_tool_with_streams(args, dir_.path(), *streams, {"TZ=UTC"})
                                  : run_tool(args, dir_.path(), {"TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return tables(dir_ / "out");
  }

  TempDir dir_;
};

// Tables in time order (wide, per-message on a raster) do not depend on the order of the frames in
// the file when no two frames share a time. (Window offsets count from the first frame in the file,
// so the windows here are times.)
TEST_F(PassesEndToEnd, TablesInTimeOrderAreTheSameForTheFramesInAnyFileOrder) {
  const std::vector<std::vector<std::string>> shapes = {
      {},
      {"--hold"},
      {"--raster", "7ms"},
      {"--label-columns", "--units"},
      {"--no-value-table", "--hold", "--start", "1772352002.5", "--end", "1772352009"},
      {"--raster", "3ms", "--label-columns", "--start", "1772352001.0001"},
      {"-s", "Gear", "-s", "Mux.A"},
      {"--raster", "10ms", "-s", "Gear", "-s", "Engine.*", "--end", "1772352012"},
  };
  for (const char* format : {"wide", "message"}) {
    for (const auto& shape : shapes) {
      // Per-message tables have a row per frame in file order unless on a raster.
      if (std::string(format) == "message" &&
          std::find(shape.begin(), shape.end(), "--raster") == shape.end())
        continue;
      std::vector<std::string> args = {"-f", format};
      args.insert(args.end(), shape.begin(), shape.end());
      std::string name = format;
      for (const std::string& a : shape) name += " " + a;
      SCOPED_TRACE(name);
      std::vector<std::string> ordered = args, mixed = args;
      ordered.insert(ordered.end(), {"-i", "ordered/log.bin"});
      mixed.insert(mixed.end(), {"-i", "mixed/log.bin"});
      const auto expected = convert(ordered);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(convert(mixed) == expected);
    }
  }
}

// A log in parts, or through a pipe, gives the tables of the whole file, in every format.
TEST_F(PassesEndToEnd, PartsAndPipesGiveTheTablesOfTheWholeFile) {
  for (const char* format : {"wide", "long", "message", "raw"}) {
    for (const bool held : {false, true}) {
      if (held && (std::string(format) == "long" || std::string(format) == "raw")) continue;
      SCOPED_TRACE(std::string(format) + (held ? " --hold" : ""));
      std::vector<std::string> args = {"-f", format, "--label-columns"};
      if (std::string(format) == "raw") args.pop_back();
      if (held) args.push_back("--hold");
      std::vector<std::string> whole = args, parts = args, pipe = args;
      whole.insert(whole.end(), {"-i", "mixed/log.bin"});
      parts.insert(parts.end(), {"-i", "part1.bin", "part2.bin", "--join"});
      pipe.insert(pipe.end(), {"-i", "-"});
      const auto expected = convert(whole);
      ASSERT_FALSE(expected.empty());
      const auto joined = convert(parts);
      ASSERT_EQ(joined.size(), expected.size());
      for (std::size_t i = 0; i < joined.size(); ++i) {
        // The per-message tables go into a folder named after the first part.
        EXPECT_TRUE(joined[i].second == expected[i].second) << expected[i].first;
      }
      test::Streams streams;
      streams.input = dir_ / "mixed" / "log.bin";
      streams.input_through_pipe = true;
      const auto piped = convert(pipe, &streams);
      ASSERT_EQ(piped.size(), expected.size());
      for (std::size_t i = 0; i < piped.size(); ++i) EXPECT_TRUE(piped[i].second == expected[i].second);
    }
  }
}

}  // namespace
}  // namespace tavrel
