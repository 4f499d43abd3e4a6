#include "app/command_line.h"

namespace tavrel {
// Placeholder until implemented.
ParseResult parse_command_line(const std::vector<std::string>&, const std::string&) { return CommandLineError{"usage: tavrel2csv", "not implemented"}; }
}  // namespace tavrel
