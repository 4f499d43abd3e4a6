#pragma once

#include <string>
#include <variant>
#include <vector>

#include "app/output_format.h"
#include "csv/byte_sink.h"

namespace tavrel {

struct Options {
  std::string dbc;
  std::vector<std::string> inputs;
  std::string output;
  OutputFormat format = OutputFormat::Wide;
  bool no_value_table = false;
  bool no_datetime = false;
  /// --compress: None when not given.
  Compression compress = Compression::None;
  /// --threads: 0 when not given (then one per core of the machine).
  unsigned threads = 0;
};

/// The most --threads takes.
constexpr unsigned MAX_THREADS = 256;

/// The command line asked for the help screen; `text` is the screen to print on standard output.
struct HelpRequested {
  std::string text;
};

/// The command line was rejected; `usage` is the usage line(s), `error` the one-line reason.
struct CommandLineError {
  std::string usage;
  std::string error;
};

using ParseResult = std::variant<Options, HelpRequested, CommandLineError>;

/// Parses the words after the program name. `program` is how the program was started (argv[0]),
/// used in the usage line and the help screen's examples. Never exits and never prints.
ParseResult parse_command_line(const std::vector<std::string>& args, const std::string& program);

}  // namespace tavrel
