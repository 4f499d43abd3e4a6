#include "decode/dbc.h"

namespace tavrel {
// Placeholder until implemented.
const Message* Database::find(std::uint32_t) const { return nullptr; }
std::size_t Database::signal_count() const { return 0; }
Database parse_dbc(std::string_view, std::string_view source_name) { throw DbcError(std::string(source_name) + ": not implemented"); }
Database load_dbc(const std::string& path) { throw DbcError(path + ": not implemented"); }
}  // namespace tavrel
