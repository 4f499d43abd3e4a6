#include "tables/local_time.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
LocalTimeFormatter::LocalTimeFormatter() : cached_second_(0), text_{} {}
std::string_view LocalTimeFormatter::datetime_cell(std::uint64_t) { throw std::logic_error("not implemented"); }
std::string LocalTimeFormatter::run_time(std::uint64_t) { throw std::logic_error("not implemented"); }
void LocalTimeFormatter::load_second(std::int64_t) {}
}  // namespace tavrel
