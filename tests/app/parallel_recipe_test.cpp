// The README's recipe for a folder of logs on every core: GNU parallel runs one tavrel2csv per log.
// Each process must write exactly the CSV that a conversion of that log alone writes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::record;
using test::records;

constexpr const char* DBC = R"(VERSION ""

BU_: ECU

BO_ 256 Engine: 8 ECU
 SG_ Rpm : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Vector__XXX
 SG_ Temp : 16|8@1- (1,-40) [-40|215] "C" Vector__XXX

BO_ 512 Gear: 1 ECU
 SG_ Position : 0|4@1+ (1,0) [0|15] "" Vector__XXX

VAL_ 512 Position 0 "Park" 1 "Reverse" 2 "Neutral" 3 "Drive" ;
)";

std::string quoted(const fs::path& path) {
  std::string text = "'";
  text += path.string();  // test folders hold no single quote
  text += '\'';
  return text;
}

/// Runs `command` with /bin/sh; returns its exit status, or -1 when it did not exit normally.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ParallelRecipe, ConvertsEveryLogOfAFolderLikeOneByOne) {
  if (shell("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";

  test::TempDir dir;
  test::write_file(dir / "car.dbc", std::string(DBC));
  fs::create_directory(dir / "logs");
  const char* names[] = {"morning", "noon", "evening", "night"};
  for (std::uint8_t k = 0; k < 4; ++k) {
    // Each log differs, so a mix-up of outputs would show.
    const std::uint64_t t0 = 1'772'352'000'000'000ull + k * 3'600'000'000ull;
    test::write_file(dir / "logs" / (std::string(names[k]) + ".bin"),
                     records({record(t0, 0x100, 8, {0x10, static_cast<std::uint8_t>(0x27 + k), 0x5A}),
                              record(t0 + 1'500, 0x200, 1, {k}), record(t0 + 9'000, 0x7FF, 2, {1, 2}),
                              record(t0 + 10'000, 0x100, 8, {0x00, 0x00, static_cast<std::uint8_t>(k)})}));
  }

  for (const char* format : {"wide", "long", "raw"}) {
    SCOPED_TRACE(format);
    const std::string command = "cd " + quoted(dir.path()) + " && parallel -j 2 " + quoted(test::tool_path()) +
                                " -d car.dbc -f " + format + " -i {} -o {.}.csv ::: logs/*.bin >parallel.out 2>&1";
    ASSERT_EQ(shell(command), 0) << test::read_file(dir / "parallel.out");

    for (const char* name : names) {
      SCOPED_TRACE(name);
      const fs::path csv = dir / "logs" / (std::string(name) + ".csv");
      ASSERT_TRUE(fs::is_regular_file(csv)) << test::read_file(dir / "parallel.out");
      const std::string from_parallel = test::read_file(csv);
      fs::remove(csv);

      const auto alone = test::run_tool({"-d", "car.dbc", "-f", format, "-i", "logs/" + std::string(name) + ".bin",
                                         "-o", "alone.csv"},
                                        dir.path());
      ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
      EXPECT_EQ(from_parallel, test::read_file(dir / "alone.csv"));
    }
  }
}

}  // namespace
}  // namespace tavrel
