#pragma once

#include <cstddef>
#include <span>

#include "csv/csv_row.h"
#include "decode/decoded_data.h"

namespace tavrel {

/// Writes the value cells of frame `frame` of `signals`, continuing `row`.
inline void write_frame_values(CsvRow& row, std::span<const SignalSeries> signals, std::size_t frame) {
  for (const SignalSeries& signal : signals) row.value(signal.values[frame]);
}

}  // namespace tavrel
