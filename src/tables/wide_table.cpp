#include "tables/wide_table.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
void to_wide_csv(const DecodedData&, const std::string&, bool, std::ostream&) { throw std::logic_error("not implemented"); }
}  // namespace tavrel
