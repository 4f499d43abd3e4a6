#include "framelog/id_census.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "test_support.h"

namespace tavrel {
namespace {

TEST(IdCensus, CountsEachIdentifiersFramesFirstAndLastTimesInFileOrderAndEveryDlc) {
  IdCensus census;
  // Runs and cycles of identifiers, a clock that steps back, DLCs as stored (12 kept as 12).
  const std::vector<CANMessage> frames = {
      test::frame(500, 0x200, {1}),     test::frame(100, 0x100, {1, 2}),   test::frame(100, 0x100, {1, 2}),
      test::frame(300, 0x18FEF100, {}), test::frame(50, 0x200, {1, 2, 3}), test::frame(900, 0x100, {1, 2}),
  };
  for (const CANMessage& frame : frames) census.add(frame);
  CANMessage long_dlc = test::frame(950, 0x100, {});
  long_dlc.dlc = 12;
  census.add(long_dlc);

  const std::vector<IdentifierCount> counts = census.by_identifier();
  ASSERT_EQ(counts.size(), 3u);
  struct Expected {
    std::uint32_t can_id;
    std::uint64_t frames, first_us, last_us;
    std::vector<std::size_t> dlcs;
  };
  const Expected expected[] = {
      {0x100, 4, 100, 950, {2, 12}},
      {0x200, 2, 500, 50, {1, 3}},
      {0x18FEF100, 1, 300, 300, {0}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(counts[i].can_id, expected[i].can_id);
    EXPECT_EQ(counts[i].frames, expected[i].frames);
    EXPECT_EQ(counts[i].first_us, expected[i].first_us);
    EXPECT_EQ(counts[i].last_us, expected[i].last_us);
    std::vector<std::size_t> dlcs;
    for (std::size_t d = 0; d < 256; ++d) {
      if (counts[i].dlcs.test(d)) dlcs.push_back(d);
    }
    EXPECT_EQ(dlcs, expected[i].dlcs);
  }
  EXPECT_TRUE(IdCensus().by_identifier().empty());
}

}  // namespace
}  // namespace tavrel
