#include "tables/held_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrel {
namespace {

Message two_signals() {
  Message m;
  m.name = "M";
  m.signals.resize(2);
  m.signals[0].name = "A";
  m.signals[1].name = "B";
  return m;
}

using Row = std::vector<DecodedValue>;

// Every row of `rows` as (time, values of message 0).
std::vector<std::pair<std::uint64_t, Row>> walk(HeldRows& rows, std::size_t signals) {
  std::vector<std::pair<std::uint64_t, Row>> out;
  while (rows.next()) {
    Row row;
    for (std::size_t j = 0; j < signals; ++j) row.push_back(rows.value(0, j));
    out.emplace_back(rows.time_us(), row);
  }
  return out;
}

TEST(HeldRows, LaterFrameAtOneTimeWinsUnlessItCarriesNothing) {
  const Message m = two_signals();
  const DecodedValue none;
  const auto i = [](std::int64_t v) { return DecodedValue(v); };
  // Stored out of order; at t=20 two frames, the second without A; at t=30 two frames, both with A.
  const std::vector<std::uint64_t> times = {30, 20, 10, 20, 30};
  const std::vector<std::vector<DecodedValue>> columns = {{i(5), i(2), i(1), none, i(6)},
                                                          {none, i(20), none, i(21), none}};
  const DecodedDataBuilder::Room room{&m, times.size()};
  DecodedDataBuilder builder(std::span(&room, 1));
  for (std::size_t f = 0; f < times.size(); ++f) {
    DecodedDataBuilder::Frame frame = builder.append(0, times[f]);
    for (std::size_t j = 0; j < columns.size(); ++j) {
      if (!std::holds_alternative<std::monostate>(columns[j][f])) frame.set(j, columns[j][f]);
    }
  }
  const DecodedData data = std::move(builder).finish();
  const std::span<const MessageSeries> series(data.begin(), data.end());

  HeldRows by_time(series, std::nullopt);
  EXPECT_EQ(walk(by_time, 2), (std::vector<std::pair<std::uint64_t, Row>>{
                                  {10, {i(1), none}}, {20, {i(2), i(21)}}, {30, {i(6), i(21)}}}));
  EXPECT_EQ(by_time.frames_taken(), 5u);

  // A step of 10 puts rows exactly on the frames; a step of 25 starts at 0 and ends at 25.
  HeldRows on_frames(series, 10);
  EXPECT_EQ(on_frames.raster_rows(), 3u);
  EXPECT_EQ(walk(on_frames, 2), (std::vector<std::pair<std::uint64_t, Row>>{
                                    {10, {i(1), none}}, {20, {i(2), i(21)}}, {30, {i(6), i(21)}}}));
  HeldRows coarse(series, 25);
  EXPECT_EQ(walk(coarse, 2),
            (std::vector<std::pair<std::uint64_t, Row>>{{0, {none, none}}, {25, {i(2), i(21)}}}));
  EXPECT_EQ(coarse.frames_taken(), 3u);  // the frames at 30 lie after the last row
}

TEST(HeldRows, NoFramesNoRows) {
  DecodedData data;
  HeldRows rows(std::span<const MessageSeries>(data.begin(), data.end()), 10);
  EXPECT_FALSE(rows.next());
  EXPECT_EQ(rows.raster_rows(), 0u);
}

}  // namespace
}  // namespace tavrel
