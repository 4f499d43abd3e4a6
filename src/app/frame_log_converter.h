#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/output_format.h"
#include "csv/byte_sink.h"
#include "decode/dbc.h"
#include "decode/decoded_data.h"
#include "decode/message_matcher.h"
#include "decode/signal_selection.h"
#include "framelog/can_message.h"
#include "framelog/time_window.h"
#include "io/progress.h"
#include "tables/table_layout.h"

namespace tavrel {
class OutputGuard;
}

namespace tavrel {

/// The span from the first to the last frame time (timestamp_us / 1e6 as doubles) in seconds with
/// exactly two decimals, negative when the last frame is older ("-1.50").
std::string format_duration(std::uint64_t first_us, std::uint64_t last_us);

/// What one conversion keeps of a log and how its decoded tables lay it out, beyond the format.
struct Shaping {
  TimeWindow window;
  TableLayout layout;
};

/// Holds one loaded CAN database and converts frame logs with it, reporting every stage on
/// `report` (standard output for the command line) and how far a long stage got to its progress
/// sink.
class FrameLogConverter {
 public:
  /// Loads the database at `dbc_path` and prints its message and signal counts. Throws DbcError
  /// when it cannot be loaded; nothing is printed then. What the reader skipped, and what matching
  /// by parameter group found doubtful, is in warnings(), for the caller to show. Progress goes to
  /// standard error when it is a terminal. With `j1939`, every extended message is a J1939 message
  /// (frames matched by PGN too), besides those the DBC marks so.
  explicit FrameLogConverter(const std::string& dbc_path, std::ostream& report = std::cout,
                             const DbcReadOptions& dbc_options = {}, bool j1939 = false);
  /// The same with progress going to `progress` (not null).
  FrameLogConverter(const std::string& dbc_path, std::ostream& report, std::unique_ptr<ProgressSink> progress,
                    const DbcReadOptions& dbc_options = {}, bool j1939 = false);
  /// The same for several DBC files read in order into one database (merge_databases): the
  /// counts of each file, then, for more than one, the counts of the whole. A file that cannot be
  /// loaded fails the whole before anything is printed.
  FrameLogConverter(const std::vector<std::string>& dbc_paths, std::ostream& report,
                    std::unique_ptr<ProgressSink> progress, const DbcReadOptions& dbc_options = {},
                    bool j1939 = false);
  FrameLogConverter(const std::vector<std::string>& dbc_paths, std::ostream& report,
                    const DbcReadOptions& dbc_options = {}, bool j1939 = false);

  /// From now on decode and write only the signals of `selection` (made from this converter's
  /// database); only the frames of messages that have one are kept, also with the raw format.
  void select_signals(SignalSelection selection);

  /// One conversion of one frame log into `format`, of the frames inside `shaping.window`.
  /// Returns normally on the early stops (no frames, none inside the window, nothing decoded);
  /// throws on reading, date conversion or writing failures.
  void convert(const std::string& bin_path, const std::string& output_path,
               OutputFormat format = OutputFormat::Wide, bool apply_value_table = true,
               bool datetime_format = true, const Shaping& shaping = {});
  /// The same for a format given by its name ("wide", "long", "message" or "raw"); a name that is
  /// none of them stops the conversion after decoding with a report line.
  void convert(const std::string& bin_path, const std::string& output_path, std::string_view format_name,
               bool apply_value_table = true, bool datetime_format = true, const Shaping& shaping = {});

  std::vector<CANMessage> read_bin_file(const std::string& bin_path);
  void to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path,
                  DateTimeStyle datetime_style = DateTimeStyle::Plain);
  DecodedData decode_messages(std::span<const CANMessage> messages, bool apply_value_table = true);
  void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path,
                   bool datetime_format = true, const TableLayout& layout = {});
  void to_long_csv(const DecodedData& decoded_data, const std::string& output_path,
                   bool datetime_format = true, const TableLayout& layout = {});
  void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir,
                      bool datetime_format = true, const TableLayout& layout = {});

  const Database& db() const { return db_; }
  const MessageMatcher& matcher() const { return matcher_; }
  /// What loading found worth a warning, one line each, each naming the DBC file: what the reader
  /// skipped or read by guess, then what matching by parameter group found doubtful (messages
  /// sharing a J1939 PGN, --j1939 without extended messages). The caller decides where they go.
  const std::vector<std::string>& warnings() const { return warnings_; }

  /// How the writers write their files from now on (compression of the per-message tables,
  /// threads); by default one thread and no compression.
  void set_output_options(const OutputOptions& options) { output_ = options; }
  /// From now on every conversion asks `guard` before it writes a file or fills a directory, and
  /// tells it what it wrote. Without a guard, outputs are written as named.
  void guard_outputs(OutputGuard* guard) { guard_ = guard; }

 private:
  /// Runs the writer for `format`.
  void write_output(const DecodedData& decoded, const std::string& output_path, OutputFormat format,
                    bool datetime_format, const TableLayout& layout);
  /// `format` is nullopt for a name that is no format. Never inlined: run() is called once, from
  /// main(), and GCC optimizes what lands in such a function for size (divisions by constants as
  /// division instructions), which slowed the per-frame loops of the writers by a third.
  [[gnu::noinline]] void convert(const std::string& bin_path, const std::string& output_path,
                                 std::optional<OutputFormat> format, std::string_view format_name,
                                 bool apply_value_table, bool datetime_format, const Shaping& shaping);

  /// The databases as loaded, each file's message and signal counts, and the one they make.
  struct Loaded {
    Database db;
    std::vector<std::pair<std::size_t, std::size_t>> counts;
  };
  static Loaded load(const std::vector<std::string>& dbc_paths, const DbcReadOptions& dbc_options);
  FrameLogConverter(Loaded loaded, const std::vector<std::string>& dbc_paths, std::ostream& report,
                    std::unique_ptr<ProgressSink> progress, bool j1939);

  Database db_;
  MessageMatcher matcher_;
  std::ostream& report_;
  std::unique_ptr<ProgressSink> progress_;
  OutputOptions output_;
  std::optional<SignalSelection> selection_;
  std::vector<std::uint32_t> chosen_ids_;  // sorted identifiers of the messages with a chosen signal
  bool filter_by_id_ = false;              // every frame of a chosen message has one of chosen_ids_
  OutputGuard* guard_ = nullptr;
  std::vector<std::string> warnings_;
};

}  // namespace tavrel
