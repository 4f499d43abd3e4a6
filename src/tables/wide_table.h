#pragma once

// The tables layer: the wide, long (long_table.h) and per-message (message_tables.h) CSV files and
// the raw table of undecoded frames (raw_table.h), their cells formed by the CSV layer. The wide
// table is written as the frames come, in time order; the long and per-message tables a group of
// series at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "csv/cells.h"
#include "csv/csv_writer.h"
#include "csv/time_columns.h"
#include "decode/decoded_data.h"
#include "decode/frame_decoder.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"
#include "tables/table_layout.h"

namespace tavrel {

/// One decoded frame on its way into a table.
struct TableFrame {
  std::uint64_t timestamp_us = 0;
  std::uint64_t index = 0;               ///< its place in the log: frames of one time keep this order
  std::uint32_t series = 0;              ///< its series' position in the table's series
  bool before_window = false;            ///< before --start: it only gives the held values a row starts with
  std::span<const DecodedValue> values;  ///< one per signal of its series; none where not carried
  /// With label columns, one per signal of its series: the label of its value (an empty text where
  /// the value has none), none where not carried; may be empty otherwise.
  std::span<const DecodedValue> labels = {};
};

/// Writes the wide table frame by frame: one column per signal of `series`, rows in time order.
/// Plain, a row for each frame time (as seconds in a double) with the values of the frames there
/// (per column the latest that carries one); held (--hold), the same rows with every cell holding its
/// signal's latest value; on a raster, a row at every multiple of the step from `first_us` rounded
/// down through `last_us`, each cell holding the latest value at or before the row's time.
class WideTableWriter {
 public:
  /// `frames` is the number of frames inside the window (for progress); `first_us` and `last_us`
  /// the earliest and latest of their times (for the raster). Throws std::system_error when the
  /// file cannot be created.
  WideTableWriter(std::span<const SeriesInfo> series, const std::string& output_path, bool datetime_format,
                  const TableLayout& layout, ProgressSink& progress, const OutputOptions& output,
                  std::uint64_t frames, std::uint64_t first_us, std::uint64_t last_us);

  /// Takes in the next frame; frames come ordered by time, then by index.
  void add(const TableFrame& frame) {
    if (held_) {
      add_held(frame);
    } else if (!frame.before_window) {
      add_plain(frame);
    }
  }
  /// Writes the last rows, closes the file and reports the table.
  void finish(ReportSink& report);

 private:
  static constexpr std::uint64_t UNSET = ~std::uint64_t{0};

  void add_plain(const TableFrame& frame);
  void write_plain_row();
  void add_held(const TableFrame& frame);
  void take(const TableFrame& frame);
  void write_held_row(std::uint64_t time_us);
  /// Calls set(cell, value, label) for each value the frame carries: its cell, and the label of a
  /// signal with label columns (whose cell is the next) or null.
  template <typename Set>
  void for_each_value(const TableFrame& frame, Set set) const;

  std::string path_;
  CsvWriter out_;
  TimeColumns time_columns_;
  std::optional<Progress> progress_;  // begun once the header is written
  bool held_;
  std::optional<std::uint64_t> raster_us_;
  std::vector<std::size_t> first_column_;  // per series its first cell, then the cell count at the end
  std::vector<std::size_t> first_signal_;  // per series where its signals start in label_cell_
  std::vector<std::uint8_t> label_cell_;   // per signal, 1 when a label cell follows its value's
  bool labels_ = false;                    // whether any signal has label columns
  std::size_t signals_ = 0;                // signal columns; label columns are not counted
  std::size_t rows_ = 0;

  // The plain table: the row being gathered.
  bool gathering_ = false;
  double row_time_ = 0;
  std::vector<DecodedValue> pending_;       // per column, the value of the row
  std::vector<std::uint64_t> set_by_;       // per column, the index of the frame that gave it
  std::vector<std::uint8_t> present_;       // per series, whether it has a frame in the row
  std::vector<std::uint64_t> first_index_;  // per series present, its first frame in log order
  std::vector<std::uint64_t> first_time_;   // and that frame's time
  std::vector<std::uint32_t> in_row_;       // the series present

  // The held table.
  std::vector<DecodedValue> held_values_;  // per column, the latest value
  std::vector<CsvCells> cells_;            // per series, its cells as last formed
  std::vector<std::uint8_t> changed_;      // per series, whether it took a frame since
  std::vector<std::uint32_t> touched_;
  std::uint64_t next_row_ = 0;
  std::uint64_t first_row_us_ = 0;
  std::uint64_t raster_rows_ = 0;
};

/// Writes the wide table of a whole decoded table, as WideTableWriter does, and prints its report
/// lines.
void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, ProgressSink& progress = ProgressSink::none());
/// The same, laid out as `layout` asks: held values, rows on a raster, units in the header.
void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, const TableLayout& layout, ProgressSink& progress = ProgressSink::none(),
                 const OutputOptions& output = {});

/// The series of a decoded table, for the writers that take SeriesInfo.
std::vector<SeriesInfo> series_of(const DecodedData& decoded_data);

}  // namespace tavrel
