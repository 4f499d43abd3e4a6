#pragma once

#include <cstddef>
#include <span>

#include "csv/csv_row.h"
#include "decode/decoded_data.h"

namespace tavrel {

/// Writes the value cells of frame `frame` of `signals`, continuing `row`: each value, and right
/// after it the label cell of a signal that has label columns.
inline void write_frame_values(CsvRow& row, std::span<const SignalSeries> signals, std::size_t frame) {
  for (const SignalSeries& signal : signals) {
    row.value(signal.values[frame]);
    if (signal.labelled) row.value(signal.labels[frame]);
  }
}

/// The number of cells a frame of `signals` takes: one per signal, and one per label column.
inline std::size_t cell_count(std::span<const SignalSeries> signals) {
  std::size_t cells = signals.size();
  for (const SignalSeries& signal : signals) cells += signal.labelled ? 1 : 0;
  return cells;
}

/// The header name of a signal's label column, after the header name of its values ("Speed" or
/// "Engine.Speed", without the unit).
inline constexpr const char* LABEL_COLUMN_SUFFIX = ".label";

}  // namespace tavrel
