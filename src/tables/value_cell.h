#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "decode/decoded_data.h"
#include "tables/csv_writer.h"

namespace tavrel {

/// Writes one value cell: a label unchanged (quoted when needed), an integer in decimal, a real in
/// format_real's form, an empty cell for no value.
void write_value(CsvWriter& out, const DecodedValue& value);

/// Writes the value cells of frame `frame` of `signals`, continuing a row that has cells already.
void write_frame_values(CsvWriter& out, std::span<const SignalSeries> signals, std::size_t frame);

/// Room that put_value_cell needs for `value`.
std::size_t max_value_cell_size(const DecodedValue& value);
/// Writes the cell write_value writes (CSV quoting included) at `out`; returns the end.
char* put_value_cell(char* out, const DecodedValue& value);

/// The same cell as text, without CSV quoting (for tests and diagnostics).
std::string format_value(const DecodedValue& value);

}  // namespace tavrel
