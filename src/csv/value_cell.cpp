#include "csv/value_cell.h"

#include <charconv>
#include <variant>

#include "csv/cells.h"
#include "csv/csv_row.h"

namespace tavrel {

std::size_t max_value_cell_size(const CellValue& value) {
  if (const auto* label = std::get_if<const std::string*>(&value); label != nullptr && *label != nullptr) {
    return max_text_cell_size(**label);
  }
  return MAX_CELL_CHARS;
}

char* put_value_cell(char* out, const CellValue& value) {
  // Tests in the order of how common the kinds are; a visit's jump table mispredicts more often
  // where the kind changes from column to column.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_chars(out, out + MAX_CELL_CHARS, *i).ptr;
  if (const auto* d = std::get_if<double>(&value)) return out + format_real(out, *d);
  if (const auto* label = std::get_if<const std::string*>(&value)) {
    return *label != nullptr ? put_text_cell(out, **label) : out;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return std::to_chars(out, out + MAX_CELL_CHARS, *u).ptr;
  return out;  // no value
}

std::string format_value(const CellValue& value) {
  if (const auto* label = std::get_if<const std::string*>(&value)) {
    return *label != nullptr ? **label : std::string();
  }
  char text[MAX_CELL_CHARS];
  return std::string(text, put_value_cell(text, value));
}

}  // namespace tavrel
