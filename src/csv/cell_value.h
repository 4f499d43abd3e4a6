#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tavrel {

/// The content of one value cell: nothing (an empty cell), a whole number (signed, or unsigned
/// when it exceeds int64), a real number, or a label. A label is a pointer to text that outlives
/// the table being written, so a cell costs no allocation.
using CellValue = std::variant<std::monostate, std::int64_t, std::uint64_t, double, const std::string*>;

}  // namespace tavrel
