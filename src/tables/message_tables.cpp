#include "tables/message_tables.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
void to_message_csv(const DecodedData&, const std::string&, bool, std::ostream&) { throw std::logic_error("not implemented"); }
}  // namespace tavrel
