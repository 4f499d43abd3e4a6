#include "framelog/raw_table.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
void to_raw_csv(std::span<const CANMessage>, const std::string&, std::ostream&) { throw std::logic_error("not implemented"); }
}  // namespace tavrel
