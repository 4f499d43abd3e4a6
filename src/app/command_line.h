#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/output_format.h"
#include "dbc/dbc.h"
#include "framelog/time_window.h"
#include "output/compression.h"
#include "tables/table_layout.h"

namespace tavrel {

/// One run as the command line asks for it: what to read, what to write and how. parse_command_line
/// makes it; the converter reads each part where it acts.
struct Configuration {
  std::string dbc;
  /// The encoding of DBC strings that are not UTF-8 (an iconv name); empty for Windows-1252.
  std::string dbc_encoding;
  bool j1939 = false;  ///< every extended message is a J1939 message, matched by PGN too
  std::vector<std::string> inputs;
  std::string output;
  OutputFormat format = OutputFormat::Wide;
  bool value_labels = true;  ///< value-table labels in place of raw values (off: --no-value-table)
  bool datetime = true;      ///< the DateTime column (off: --no-datetime)

  // Shaping the output: which signals, which stretch of time, and how the tables lay them out.
  std::vector<std::string> signals;  ///< glob patterns on "Message.Signal"; empty: every signal
  TimeWindow window;                 ///< --start and --end
  TableLayout layout;                ///< --raster, --hold, --units

  /// --compress, and --threads (0 when not given: then one per core of the machine).
  OutputOptions output_options{Compression::None, 0, {}};
};

/// The most --threads takes.
constexpr unsigned MAX_THREADS = 256;

/// The command line asked for the help screen; `text` is the screen to print on standard output.
struct HelpRequested {
  std::string text;
};

/// The command line asked for the program's version; `text` is the line to print on standard output.
struct VersionRequested {
  std::string text;
};

/// The command line was rejected; `usage` is the usage line(s), `error` the one-line reason.
struct CommandLineError {
  std::string usage;
  std::string error;
};

using ParseResult = std::variant<Configuration, HelpRequested, VersionRequested, CommandLineError>;

/// The rejection of the -s/--signals patterns in `unmatched`, which name no signal of `db`: one
/// error line per pattern with the closest signal names, so that a typo costs no run.
CommandLineError reject_unmatched_patterns(const std::vector<std::string>& unmatched, const Database& db,
                                           const std::string& program);

/// Parses the words after the program name. `program` is how the program was started (argv[0]),
/// used in the usage line and the help screen's examples. Never exits and never prints.
ParseResult parse_command_line(const std::vector<std::string>& args, const std::string& program);

}  // namespace tavrel
