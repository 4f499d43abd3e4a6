#pragma once

#include <cstdint>
#include <optional>

#include "csv/local_time.h"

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
  /// Each signal with a value table gets a second column, right after its own, holding the label of
  /// its value (empty when the value has none): "Message.Signal.label" in the wide table,
  /// "Signal.label" in a per-message table, a "Label" column after "Value" in the long table. The
  /// values themselves are expected as numbers.
  bool label_columns = false;
  /// How DateTime cells are written.
  DateTimeStyle datetime_style = DateTimeStyle::Plain;

  /// Cells carry the latest value rather than only the values of frames at the row's time.
  bool held() const { return hold || raster_us.has_value(); }
};

/// The header name of a signal's label column, after the header name of its values ("Speed" or
/// "Engine.Speed", without the unit).
inline constexpr const char* LABEL_COLUMN_SUFFIX = ".label";

}  // namespace tavrel
