#include "decode/decoded_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrel {
namespace {

/// The table's series in order, as a table writer goes through them.
std::vector<const MessageSeries*> series_of(const DecodedData& data) {
  std::vector<const MessageSeries*> series;
  for (const MessageSeries& s : data) series.push_back(&s);
  return series;
}

// Every kind of value, with the extremes of each, comes back exactly as it was stored.
TEST(DecodedData, KeepsEveryKindOfValueExactly) {
  const std::string label = "Open, \"wide\"";
  const std::vector<DecodedValue> values = {
      DecodedValue{},
      DecodedValue{std::int64_t{0}},
      DecodedValue{std::numeric_limits<std::int64_t>::min()},
      DecodedValue{std::numeric_limits<std::int64_t>::max()},
      DecodedValue{std::uint64_t{0}},
      DecodedValue{std::numeric_limits<std::uint64_t>::max()},
      DecodedValue{-0.0},
      DecodedValue{std::numeric_limits<double>::quiet_NaN()},
      DecodedValue{-std::numeric_limits<double>::infinity()},
      DecodedValue{std::numeric_limits<double>::denorm_min()},
      DecodedValue{&label},
  };
  Message message;
  message.name = "M";
  message.signals.resize(3);
  std::vector<std::uint64_t> times(values.size());
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = 1'000 * i;
  // The same values in three columns, shifted, so neighbouring cells of a frame differ.
  std::vector<std::vector<DecodedValue>> columns(3);
  for (std::size_t j = 0; j < 3; ++j) {
    for (std::size_t i = 0; i < values.size(); ++i) columns[j].push_back(values[(i + j) % values.size()]);
  }
  const DecodedDataBuilder::Room room{&message, times.size()};
  DecodedDataBuilder builder({&room, 1});
  for (std::size_t i = 0; i < times.size(); ++i) {
    DecodedDataBuilder::Frame frame = builder.append(0, times[i]);
    for (std::size_t j = 0; j < 3; ++j) frame.set(j, columns[j][i]);
  }
  const DecodedData data = std::move(builder).finish();

  const std::vector<const MessageSeries*> table = series_of(data);
  ASSERT_EQ(table.size(), 1u);
  const MessageSeries& series = *table[0];
  EXPECT_EQ(series.message, &message);
  EXPECT_EQ(std::vector<std::uint64_t>(series.timestamps_us.begin(), series.timestamps_us.end()), times);
  ASSERT_EQ(series.signals.size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(series.signals[j].signal, &message.signals[j]);
    ASSERT_EQ(series.signals[j].values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const DecodedValue got = series.signals[j].values[i];
      const DecodedValue& want = columns[j][i];
      ASSERT_EQ(got.index(), want.index()) << "signal " << j << ", frame " << i;
      if (const double* d = std::get_if<double>(&want)) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(got)), std::bit_cast<std::uint64_t>(*d));
      } else {
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(DecodedData, RefusesValuesAndFramesThatDoNotFitTheMessageOrItsRoom) {
  Message message;
  message.name = "M";
  message.signals.resize(2);
  Message quiet;
  quiet.name = "Q";
  const DecodedDataBuilder::Room rooms[] = {{&message, 1}, {&quiet, 3}};
  DecodedDataBuilder builder(rooms);
  DecodedDataBuilder::Frame frame = builder.append(0, 1);
  EXPECT_THROW(frame.set(2, DecodedValue{std::int64_t{5}}), std::out_of_range);
  frame.set(1, DecodedValue{std::int64_t{5}});
  EXPECT_THROW(builder.append(0, 2), std::length_error);  // room for one frame only
  // A value not set is none; messages without frames are left out of the table.
  const DecodedData data = std::move(builder).finish();
  const std::vector<const MessageSeries*> table = series_of(data);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0]->message, &message);
  ASSERT_EQ(table[0]->timestamps_us.size(), 1u);
  EXPECT_EQ(table[0]->signals[0].values[0], DecodedValue{});
  EXPECT_EQ(table[0]->signals[1].values[0], DecodedValue{std::int64_t{5}});
}

}  // namespace
}  // namespace tavrel
