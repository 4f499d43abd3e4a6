#pragma once

// Rows whose cells hold each signal's latest value: the sample-and-hold form of the wide and
// per-message tables (--hold, --raster).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decode/decoded_data.h"

namespace tavrel {

/// Walks the frames of some messages in time order and gives the rows of a held table: with a
/// raster step, one row at every multiple of the step (microseconds since 1970) from the earliest
/// frame time rounded down to a multiple through the latest frame time; without one, a row at
/// every distinct frame time. A row takes in every frame at or before its time; each signal then
/// holds the value of the latest frame that carried one (frames at one time in frame order, so the
/// later wins), and nothing before its first.
///
///   HeldRows rows(series, raster_us);
///   while (rows.next()) { time cells of rows.time_us(); for each message k, signal j: rows.value(k, j) }
class HeldRows {
 public:
  /// `series` must outlive this object. Frames before `rows_from_us` (before the window) give no
  /// row of their own and do not stretch the raster: they only give the held values a start.
  HeldRows(std::span<const MessageSeries> series, std::optional<std::uint64_t> raster_us,
           std::uint64_t rows_from_us = 0);

  /// Moves to the next row and takes in the frames up to its time. False when no row is left.
  bool next();
  /// The row's time in microseconds since 1970.
  std::uint64_t time_us() const { return time_us_; }
  /// Whether message k took in a frame for this row, so that its held values may differ from the
  /// row before.
  bool changed(std::size_t k) const { return changed_[k] != 0; }
  /// The value signal j of message k holds at this row; no value before its first.
  DecodedValue value(std::size_t k, std::size_t j) const {
    const std::size_t frame = held_[first_signal_[k] + j];
    return frame == NONE ? DecodedValue() : series_[k].signals[j].values[frame];
  }
  /// The label beside that value, for a signal with label columns; none where value() has none.
  DecodedValue label(std::size_t k, std::size_t j) const {
    const std::size_t frame = held_[first_signal_[k] + j];
    return frame == NONE ? DecodedValue() : series_[k].signals[j].labels[frame];
  }
  /// Frames taken in so far, for progress.
  std::uint64_t frames_taken() const { return frames_taken_; }
  /// The number of rows there will be when the table is resampled (raster), else 0; at most
  /// 2^64-1 (see raster_rows_beyond_first).
  std::uint64_t raster_rows() const { return raster_rows_; }

 private:
  static constexpr std::size_t NONE = ~std::size_t{0};

  // Takes in the next frames of message k while their time satisfies `take`, then queues its next.
  template <typename Take>
  void take_frames(std::size_t k, Take take);
  void push(std::size_t k);
  struct Next {
    std::uint64_t timestamp_us;
    std::size_t message;
  };
  static bool later(const Next& a, const Next& b) {
    return a.timestamp_us != b.timestamp_us ? a.timestamp_us > b.timestamp_us : a.message > b.message;
  }
  std::size_t frame(std::size_t k, std::size_t pos) const { return order_[k].empty() ? pos : order_[k][pos]; }
  std::uint64_t next_us(std::size_t k) const { return series_[k].timestamps_us[frame(k, pos_[k])]; }

  std::span<const MessageSeries> series_;
  std::optional<std::uint64_t> raster_us_;
  std::vector<std::vector<std::size_t>> order_;  // per message its frames in time order; empty: as stored
  std::vector<std::size_t> pos_;                 // per message its next frame in time order
  std::vector<std::size_t> first_signal_;        // per message where its signals start in held_
  std::vector<std::size_t> held_;                // per signal the frame whose value it holds
  std::vector<std::uint8_t> changed_;
  std::vector<std::size_t> touched_;  // the messages marked changed for this row
  std::vector<Next> heap_;            // each message's next frame, earliest first
  std::uint64_t time_us_ = 0;
  std::uint64_t row_ = 0;
  std::uint64_t first_row_us_ = 0;
  std::uint64_t raster_rows_ = 0;
  std::uint64_t frames_taken_ = 0;
  std::uint64_t rows_from_us_ = 0;
};

/// The rows a raster of `raster_us` gives `series` (see HeldRows), less the first: the count itself
/// does not always fit 64 bits (frames at 0 and at 2^64-1 µs, a step of 1 µs, give 2^64 rows).
/// nullopt when the series hold no frame.
std::optional<std::uint64_t> raster_rows_beyond_first(std::span<const MessageSeries> series,
                                                      std::uint64_t raster_us);

}  // namespace tavrel
