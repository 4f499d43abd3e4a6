#include "decode/decoded_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tavrel::test {

namespace {

/// What no decoding writes: a frame that does not decode must leave it in place, one that does
/// must replace it everywhere.
const std::string& untouched() {
  static const std::string text = "untouched";
  return text;
}

std::vector<DecodedValue> column_of(const DecodedSeries& series, std::string_view signal, bool labels) {
  const std::vector<Signal>& signals = series.info.message->signals;
  const auto it =
      std::find_if(signals.begin(), signals.end(), [&](const Signal& s) { return s.name == signal; });
  if (it == signals.end()) {
    ADD_FAILURE() << "no signal " << signal << " in " << series.info.name;
    return {};
  }
  const auto j = static_cast<std::size_t>(it - signals.begin());
  std::vector<DecodedValue> column;
  for (const DecodedRow& row : series.rows) column.push_back(labels ? row.labels.at(j) : row.values.at(j));
  return column;
}

}  // namespace

std::vector<std::uint64_t> DecodedSeries::times() const {
  std::vector<std::uint64_t> times;
  for (const DecodedRow& row : rows) times.push_back(row.timestamp_us);
  return times;
}

std::vector<DecodedValue> DecodedSeries::column(std::string_view signal) const {
  return column_of(*this, signal, false);
}

std::vector<DecodedValue> DecodedSeries::label_column(std::string_view signal) const {
  return column_of(*this, signal, true);
}

DecodedLog decode_log(FrameDecoder& decoder, std::span<const CANMessage> frames, bool label_columns) {
  DecodedLog log;
  std::vector<std::vector<DecodedRow>> rows;  // by series key
  std::vector<SeriesCounts> counts;
  std::vector<DecodedValue> values(decoder.most_signals());
  std::vector<DecodedValue> labels(label_columns ? decoder.most_signals() : 0);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const CANMessage& frame = frames[i];
    const std::uint32_t key = decoder.series_key(frame.can_id);
    if (key == FrameDecoder::NONE) continue;
    EXPECT_LT(key, decoder.key_count()) << "frame " << i;
    const std::size_t n = decoder.signal_count(key);
    EXPECT_LE(n, decoder.most_signals()) << "frame " << i;
    const std::span<DecodedValue> out(values.data(), n);
    const std::span<DecodedValue> out_labels(labels.data(), label_columns ? n : 0);
    std::fill(values.begin(), values.end(), DecodedValue(&untouched()));
    std::fill(labels.begin(), labels.end(), DecodedValue(&untouched()));
    const bool decodes = decoder.decodes(key, frame.data());
    const bool decoded = decoder.decode(key, frame.data(), out, out_labels);
    EXPECT_EQ(decodes, decoded) << "frame " << i << ": " << to_string(frame);
    const bool changed = std::any_of(values.begin(), values.end(),
                                     [](const DecodedValue& v) { return v != DecodedValue(&untouched()); }) ||
                         std::any_of(labels.begin(), labels.end(),
                                     [](const DecodedValue& v) { return v != DecodedValue(&untouched()); });
    if (!decoded) {
      EXPECT_FALSE(changed) << "frame " << i << " did not decode, yet its values changed";
      continue;
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), DecodedValue(&untouched())), 0) << "frame " << i;
    EXPECT_EQ(std::count(out_labels.begin(), out_labels.end(), DecodedValue(&untouched())), 0)
        << "frame " << i;
    ++log.decoded;
    if (key >= rows.size()) {
      rows.resize(decoder.key_count());
      counts.resize(decoder.key_count());
    }
    counts[key].add(frame.timestamp_us, false);
    rows[key].push_back(
        {frame.timestamp_us, {out.begin(), out.end()}, {out_labels.begin(), out_labels.end()}});
  }
  for (const SeriesInfo& info : decoder.series(counts)) {
    EXPECT_EQ(info.message->signals.size(), decoder.signal_count(info.key)) << info.name;
    log.series.push_back({info, std::move(rows[info.key])});
  }
  return log;
}

}  // namespace tavrel::test
