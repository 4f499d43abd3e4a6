#pragma once

#include <cstddef>
#include <string>

#include "csv/cell_value.h"

namespace tavrel {

/// Room that put_value_cell needs for `value`.
std::size_t max_value_cell_size(const CellValue& value);

/// Writes the CSV cell of `value` at `out` and returns the end: a label unchanged (quoted when it
/// needs it), an integer in decimal, a real in format_real's form, nothing for no value. `out`
/// needs max_value_cell_size(value) bytes.
char* put_value_cell(char* out, const CellValue& value);

/// The cell's text without CSV quoting (for tests and diagnostics).
std::string format_value(const CellValue& value);

}  // namespace tavrel
