#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_writer.h"
#include "csv/time_columns.h"
#include "decode/decoded_data.h"
#include "decode/frame_decoder.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"
#include "tables/table_layout.h"
#include "tables/wide_table.h"

namespace tavrel {

/// Called with the path of every table file before any of them is written; throws to refuse them.
using OutputFileCheck = std::function<void(const std::string& path)>;

/// File names for the tables of the messages `names`, in order, as to_message_csv writes them: the
/// name with "/", "\" and control characters (NUL included) replaced by "_" ("." and ".." become
/// "_"), then ".csv". A name longer than a file name may be (255 bytes) is cut, with a short
/// suffix that tells cut names apart; a name that is taken already gets "~2", "~3", ... so every
/// message has a file of its own. `appended` bytes (a compression ending such as ".zst") are left
/// free after each name, for the caller to add.
std::vector<std::string> message_file_names(std::span<const std::string_view> names,
                                            std::size_t appended = 0);

/// Creates `output_dir` (with parents) and writes one CSV per series into it, the series coming in
/// groups (add()) so that only one group's decoded values are held at a time; then prints the report
/// lines, with one line for each message whose file name differs from its name by more than a
/// replaced separator. Laid out as `layout` asks: held values (a row per frame, each cell its
/// signal's latest value), a raster (rows at the multiples of its step through the message's
/// frames), units in the header ("RPM [rpm]"). `check`, when given, sees every file's path before
/// anything is written. Throws on failure, naming the directory or file.
class MessageTablesWriter {
 public:
  /// `names` are the names of all the series to come, in order; `frames` their frames inside the
  /// window (for progress). With held values, frames before `rows_from_us` only start the values.
  MessageTablesWriter(std::span<const std::string_view> names, const std::string& output_dir,
                      bool datetime_format, const TableLayout& layout, ProgressSink& progress,
                      const OutputFileCheck& check, const OutputOptions& output, std::uint64_t frames,
                      std::uint64_t rows_from_us = 0);
  /// Writes the tables of the series of `group`, the next ones in order.
  void add(const DecodedData& group);
  /// Begins the table of the next series, written frame by frame: a row per frame in the order
  /// the frames come (plain and held), or on a raster (frames then in time order) rows through
  /// `first_us` to `last_us`, the earliest and latest frame times inside the window.
  void begin_series(const SeriesInfo& series, std::uint64_t first_us, std::uint64_t last_us);
  /// The next frame of the series begun.
  void add(const TableFrame& frame);
  /// Ends the table of the series begun: its last rows, then the file closed.
  void end_series();
  /// Reports the tables written.
  void finish(ReportSink& report);

 private:
  std::string output_dir_;
  std::vector<std::string_view> names_;
  bool datetime_;
  TableLayout layout_;
  OutputOptions output_;
  std::uint64_t rows_from_us_;
  std::vector<std::string> file_names_;
  std::vector<std::string> paths_;
  std::optional<Progress> progress_;
  std::size_t next_ = 0;

  // The table written frame by frame.
  void write_held_row(std::uint64_t time_us);
  std::optional<CsvWriter> out_;
  std::optional<TimeColumns> time_columns_;
  std::vector<DecodedValue> held_;
  std::vector<DecodedValue> held_labels_;  // beside held_, for the signals with label columns
  std::vector<std::uint8_t> labelled_;     // per signal, whether it has label columns
  std::uint64_t next_row_ = 0;
  std::uint64_t first_row_us_ = 0;
  std::uint64_t raster_rows_ = 0;
};

/// The tables of a whole decoded table, as MessageTablesWriter writes them.
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, ProgressSink& progress = ProgressSink::none());
/// The same, laid out as `layout` asks.
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, const TableLayout& layout,
                    ProgressSink& progress = ProgressSink::none(), const OutputFileCheck& check = {},
                    const OutputOptions& output = {});

}  // namespace tavrel
