#pragma once

// Decoding a list of frames for the tests the way a conversion decodes a log: each frame's series
// and its values through FrameDecoder, one frame at a time, the series in table order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "decode/decoded_data.h"
#include "decode/frame_decoder.h"
#include "framelog/can_message.h"

namespace tavrel::test {

/// One decoded frame of a series.
struct DecodedRow {
  std::uint64_t timestamp_us = 0;
  std::vector<DecodedValue> values;  ///< one per signal of the series' table message
  std::vector<DecodedValue> labels;  ///< the same, with label columns only
};

/// A series with its decoded frames in frame order.
struct DecodedSeries {
  SeriesInfo info;
  std::vector<DecodedRow> rows;

  std::vector<std::uint64_t> times() const;
  /// The values (or labels) of the signal named `signal`, one per row; a test failure when the
  /// series has no such signal.
  std::vector<DecodedValue> column(std::string_view signal) const;
  std::vector<DecodedValue> label_column(std::string_view signal) const;
};

/// What decoding a list of frames gave.
struct DecodedLog {
  std::size_t decoded = 0;            ///< frames with a value
  std::vector<DecodedSeries> series;  ///< table order; series without decoded frames left out
};

/// Decodes `frames` in order with `decoder`: series_key() of each, then decode(), with a label
/// beside each value when `label_columns`. Each frame is also checked (as a test failure) for what
/// the conversion relies on: decodes() says what decode() does, a frame that decodes sets every
/// value, and one that does not leaves the values as they were.
DecodedLog decode_log(FrameDecoder& decoder, std::span<const CANMessage> frames, bool label_columns = false);

}  // namespace tavrel::test
