#pragma once

// The rows of a raster: one at every multiple of a step (microseconds since 1970) from the earliest
// frame time rounded down to a multiple through the latest frame time.

#include <cstdint>

namespace tavrel {

/// A number of raster rows. 64 bits do not always hold one: frames at 0 and at 2^64-1 µs on a step of
/// 1 µs give 2^64 rows, and the rows of several tables add up.
__extension__ using RasterRows = unsigned __int128;

/// The rows a raster of `step_us` gives between the frame times `first_us` and `last_us` (first ≤ last).
constexpr RasterRows raster_rows(std::uint64_t first_us, std::uint64_t last_us, std::uint64_t step_us) {
  return RasterRows{last_us / step_us - first_us / step_us} + 1;
}

/// The rows of one table's raster, walked in time order as its frames come in.
class Raster {
 public:
  /// No rows.
  Raster() = default;
  /// The rows of a raster of `step_us` between `first_us` and `last_us` (first ≤ last).
  Raster(std::uint64_t step_us, std::uint64_t first_us, std::uint64_t last_us)
      : step_us_(step_us),
        first_row_us_(first_us / step_us * step_us),
        rows_(raster_rows(first_us, last_us, step_us)) {}

  /// Whether a row is left to write.
  bool left() const { return next_ < rows_; }
  /// The time of the next row (while one is left: it is at most the latest frame time, so it fits).
  std::uint64_t next_us() const { return first_row_us_ + static_cast<std::uint64_t>(next_) * step_us_; }
  /// Whether the next row comes before a frame at `timestamp_us`, which it then does not take in.
  bool before(std::uint64_t timestamp_us) const { return left() && next_us() < timestamp_us; }
  /// Moves on to the row after.
  void advance() { ++next_; }

 private:
  std::uint64_t step_us_ = 1;
  std::uint64_t first_row_us_ = 0;
  RasterRows rows_ = 0;
  RasterRows next_ = 0;
};

}  // namespace tavrel
