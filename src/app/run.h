#pragma once

// The program layer: the command line, output paths, the conversion driver (FrameLogConverter),
// the progress line on a terminal, and run(), the one failure boundary. Only this layer touches
// standard error and terminals.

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

/// Writes a failure and its chain of nested causes, one per line, each level indented by two blanks.
void print_trace(std::ostream& err, const std::exception& e, int depth = 0);

}  // namespace tavrel
