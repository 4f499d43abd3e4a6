#pragma once

#include <cstdint>
#include <optional>

namespace tavrel {

/// How the decoded tables lay out their rows and headers beyond the plain form.
struct TableLayout {
  /// Rows at every multiple of this step (microseconds since 1970), each cell holding its signal's
  /// latest value at or before the row's time (wide and per-message tables).
  std::optional<std::uint64_t> raster_us;
  /// Rows where frames are, each cell holding its signal's latest value (wide and per-message).
  bool hold = false;
  /// The signals' units in the header ("EngineData.RPM [rpm]"; a Unit column in the long table).
  bool units = false;

  /// Cells carry the latest value rather than only the values of frames at the row's time.
  bool held() const { return hold || raster_us.has_value(); }
};

}  // namespace tavrel
