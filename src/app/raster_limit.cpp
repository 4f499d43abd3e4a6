#include "app/raster_limit.h"

#include <stdexcept>
#include <string>

namespace tavrel {

namespace {

// A raster writes a row at every step whatever the frames: across a clock that jumped (from 1970 to
// 2024 at 1 s) or a record torn by a power loss, that is billions of rows, enough to fill any disk.
// A raster of more rows than this, and more than RASTER_ROWS_PER_FRAME a frame, is refused before
// its table is begun.
constexpr std::uint64_t RASTER_ROWS_ALLOWED = 10'000'000;
constexpr std::uint64_t RASTER_ROWS_PER_FRAME = 100;

std::string decimal(RasterRows n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return digits;
}

std::string step_text(std::uint64_t raster_us) {
  if (raster_us % 1'000'000 == 0) return std::to_string(raster_us / 1'000'000) + "s";
  if (raster_us % 1'000 == 0) return std::to_string(raster_us / 1'000) + "ms";
  return std::to_string(raster_us) + "us";
}

}  // namespace

void check_raster_rows(std::span<const std::pair<std::uint64_t, std::uint64_t>> spans, RasterRows frames,
                       std::uint64_t raster_us) {
  RasterRows rows = 0;
  for (const auto& [first, last] : spans) rows += raster_rows(first, last, raster_us);
  if (rows <= RASTER_ROWS_ALLOWED || rows <= frames * RASTER_ROWS_PER_FRAME) return;
  throw std::runtime_error(
      "--raster " + step_text(raster_us) + " would write " + decimal(rows) + " rows for " + decimal(frames) +
      " frames; keep the span that matters with --start and --end, or take a longer step");
}

}  // namespace tavrel
