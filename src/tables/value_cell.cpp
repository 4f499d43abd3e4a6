#include "tables/value_cell.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
void write_value(CsvWriter&, const DecodedValue&) { throw std::logic_error("not implemented"); }
std::string format_value(const DecodedValue&) { throw std::logic_error("not implemented"); }
}  // namespace tavrel
