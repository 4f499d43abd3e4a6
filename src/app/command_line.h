#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/output_format.h"
#include "csv/byte_sink.h"
#include "decode/dbc.h"
#include "framelog/time_window.h"

namespace tavrel {

struct Options {
  /// -d: the DBC files, read in this order into one database.
  std::vector<std::string> dbc;
  std::vector<std::string> inputs;
  std::string output;
  OutputFormat format = OutputFormat::Wide;
  bool no_value_table = false;
  bool no_datetime = false;
  /// The encoding of DBC strings that are not UTF-8 (an iconv name); empty for Windows-1252.
  std::string dbc_encoding;
  /// --compress: None when not given.
  Compression compress = Compression::None;
  /// --threads: 0 when not given (then one per core of the machine).
  unsigned threads = 0;

  // Shaping the output: which signals, which stretch of time, and how the tables lay them out.
  std::vector<std::string> signals;        ///< glob patterns on "Message.Signal"; empty: every signal
  TimeWindow window;                       ///< --start and --end
  std::optional<std::uint64_t> raster_us;  ///< --raster step in microseconds
  bool hold = false;
  bool units = false;
  bool j1939 = false;  ///< every extended message is a J1939 message, matched by PGN too
  /// Value cells stay numbers, and each signal with a value table gets a column of its labels.
  bool label_columns = false;
  /// DateTime cells in ISO 8601 with microseconds and the UTC offset.
  bool iso_time = false;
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

using ParseResult = std::variant<Options, HelpRequested, VersionRequested, CommandLineError>;

/// The rejection of the -s/--signals patterns in `unmatched`, which name no signal of `db`: one
/// error line per pattern with the closest signal names, so that a typo costs no run.
CommandLineError reject_unmatched_patterns(const std::vector<std::string>& unmatched, const Database& db,
                                           const std::string& program);

/// Parses the words after the program name. `program` is how the program was started (argv[0]),
/// used in the usage line and the help screen's examples. Never exits and never prints.
ParseResult parse_command_line(const std::vector<std::string>& args, const std::string& program);

}  // namespace tavrel
