// The README's recipe for a folder of logs on every core: GNU parallel runs one tavrel2csv per log.
// Each process must write exactly the CSV that a conversion of that log alone writes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

/// A file's bytes, or every file of a folder by name with its bytes.
std::map<std::string, std::string> contents(const fs::path& path) {
  std::map<std::string, std::string> files;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::directory_iterator(path))
      files[entry.path().filename().string()] = test::read_file(entry);
  } else {
    files[""] = test::read_file(path);
  }
  return files;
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

  // The README's two recipes: one CSV beside each log, and a folder of per-message tables per log.
  struct Recipe {
    const char* name;
    std::string options;                                          // after "-d car.dbc"
    std::function<fs::path(const std::string&)> parallel_output;  // for a log's stem
    std::vector<std::string> alone_options;  // the same conversion of one log, into "alone"
    std::string alone_output;                // within which the stem's output lies, or "" for "alone" itself
  };
  const Recipe recipes[] = {
      {"csv beside each log",
       "--threads 1 -i {} -o {.}.csv",
       [&](const std::string& stem) { return dir / "logs" / (stem + ".csv"); },
       {},
       ""},
      {"per-message tables",
       "--threads 1 -f message -i {} -o tables",
       [&](const std::string& stem) { return dir / "tables" / stem; },
       {"-f", "message"},
       "alone"},
  };
  for (const Recipe& recipe : recipes) {
    SCOPED_TRACE(recipe.name);
    // The program is called by its name, as the README writes it, found on PATH as once installed.
    const std::string command = "cd " + quoted(dir.path()) + " && PATH=" +
                                quoted(test::tool_path().parent_path()) +
                                ":\"$PATH\" parallel -j 2 tavrel2csv -d car.dbc " + recipe.options +
                                " ::: logs/*.bin >parallel.out 2>&1";
    ASSERT_EQ(shell(command), 0) << test::read_file(dir / "parallel.out");
    // One whole report per log: parallel prints each process's output when it ends.
    const std::string console = test::read_file(dir / "parallel.out");
    std::size_t reports = 0;
    for (auto at = console.find("✓ 변환 완료!"); at != std::string::npos;
         at = console.find("✓ 변환 완료!", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, std::size(names)) << console;

    for (const char* name : names) {
      SCOPED_TRACE(name);
      const fs::path output = recipe.parallel_output(name);
      ASSERT_TRUE(fs::exists(output)) << console;
      std::vector<std::string> args = {"-d", "car.dbc", "-i", "logs/" + std::string(name) + ".bin",
                                       "-o", "alone"};
      args.insert(args.end(), recipe.alone_options.begin(), recipe.alone_options.end());
      const auto alone = test::run_tool(args, dir.path());
      ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
      const fs::path expected =
          recipe.alone_output.empty() ? dir / "alone" : dir / recipe.alone_output / name;
      const auto tables = contents(output);
      EXPECT_FALSE(tables.empty());
      EXPECT_EQ(tables, contents(expected));
      fs::remove_all(dir / "alone");
    }
  }
}

}  // namespace
}  // namespace tavrel
