#include "framelog/series_spill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tavrel {
namespace {

// Series 0 and 2 get frames interleaved, series 1 none; each frame's time and first byte tell its
// series and its place.
CANMessage numbered(std::uint32_t series, std::uint64_t n) {
  return test::frame(n, 0x100 + series, {static_cast<std::uint8_t>(series), static_cast<std::uint8_t>(n)});
}

std::vector<std::uint64_t> times_of(SeriesSpill& spill, std::uint32_t key, std::uint32_t series) {
  std::vector<std::uint64_t> times;
  bool all_of_series = true;
  spill.for_each(key, [&](const CANMessage& frame) {
    times.push_back(frame.timestamp_us);
    all_of_series = all_of_series && frame.payload[0] == series && frame.can_id == 0x100 + series &&
                    frame.payload[1] == static_cast<std::uint8_t>(frame.timestamp_us);
  });
  EXPECT_TRUE(all_of_series);
  return times;
}

TEST(SeriesSpill, GivesEachSeriesItsFramesInTheOrderAddedInMemoryAndInItsFile) {
  struct Case {
    const char* name;
    std::uint64_t frames;  // per series
  };
  // A few blocks stay in memory; past SeriesSpill::MEMORY_BYTES every block goes to the file.
  const std::uint64_t past_memory =
      SeriesSpill::MEMORY_BYTES / sizeof(CANMessage) / 2 + 3 * SeriesSpill::BLOCK_FRAMES + 7;
  for (const Case& c :
       {Case{"a block and a half", SeriesSpill::BLOCK_FRAMES * 3 / 2}, Case{"beyond memory", past_memory}}) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    const std::string kept = old != nullptr ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    {
      SeriesSpill spill(tmp.path().string());
      for (std::uint64_t n = 0; n < c.frames; ++n) {
        spill.add(0, numbered(0, n));
        spill.add(2, numbered(2, n));
      }
      spill.close();
      std::vector<std::uint64_t> expected(c.frames);
      for (std::uint64_t n = 0; n < c.frames; ++n) expected[n] = n;
      EXPECT_EQ(times_of(spill, 0, 0), expected);
      EXPECT_EQ(times_of(spill, 2, 2), expected);
      EXPECT_TRUE(times_of(spill, 1, 1).empty());
      EXPECT_TRUE(times_of(spill, 7, 7).empty());
      // The file is unnamed: nothing shows in its folder.
      EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
    if (old != nullptr) {
      ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
}

}  // namespace
}  // namespace tavrel
