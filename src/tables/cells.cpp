#include "tables/cells.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
std::size_t format_timestamp(char*, std::uint64_t) { throw std::logic_error("not implemented"); }
std::string format_timestamp(std::uint64_t) { throw std::logic_error("not implemented"); }
std::size_t format_real(char*, double) { throw std::logic_error("not implemented"); }
std::string format_real(double) { throw std::logic_error("not implemented"); }
std::size_t format_can_id(char*, std::uint32_t) { throw std::logic_error("not implemented"); }
}  // namespace tavrel
