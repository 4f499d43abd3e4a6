#pragma once

// The program layer: the command line, output paths, the conversion driver (FrameLogConverter),
// the progress line on a terminal, and run(), the one failure boundary. Only this layer touches
// standard error and terminals.

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

namespace tavrel {

/// The whole program behind main(): parses `args` (the words after the program name), loads the
/// database, converts each input and returns the exit status. Report lines go to `out`; usage,
/// parser errors and failure traces to `err`.
int run(const std::vector<std::string>& args, const std::string& program, std::ostream& out,
        std::ostream& err);

/// Writes the database reader's warnings to `err`, at most `MAX_WARNING_LINES` of them, then one
/// line saying how many more there were.
inline constexpr std::size_t MAX_WARNING_LINES = 20;
void print_warnings(std::ostream& err, const std::vector<std::string>& warnings);

/// Writes a failure and its chain of nested causes, one per line, each level indented by two blanks.
void print_trace(std::ostream& err, const std::exception& e, int depth = 0);

}  // namespace tavrel
