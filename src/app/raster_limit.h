#pragma once

// The limit on the rows of a raster: a clock that jumped must not fill the disk.

#include <cstdint>
#include <span>
#include <utility>

#include "tables/raster.h"

namespace tavrel {

/// Throws when the raster `raster_us` would write far more rows than the tables have frames:
/// `spans` holds the earliest and latest frame time of each table on the raster (one for the wide
/// table, one per message for the per-message tables). The message names the step and the rows, and
/// says how to keep fewer.
void check_raster_rows(std::span<const std::pair<std::uint64_t, std::uint64_t>> spans, RasterRows frames,
                       std::uint64_t raster_us);

}  // namespace tavrel
