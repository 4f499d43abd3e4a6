#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "csv/csv_writer.h"
#include "csv/time_columns.h"
#include "decode/decoded_data.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"
#include "tables/table_layout.h"

namespace tavrel {

class FrameTimeTexts;

/// Writes the long table: a row per decoded value, message by message and signal by signal, each
/// signal's values in frame order; a Label column after the value when `layout.label_columns` is set
/// (the label of each value of a signal with label columns, else empty), a Unit column after them
/// when `layout.units` is set. The
/// series come in groups (add()), so that only one group's decoded values are held at a time.
class LongTableWriter {
 public:
  /// `values` is the number of values to come (frames times signals), for progress. Throws
  /// std::system_error when the file cannot be created.
  LongTableWriter(const std::string& output_path, bool datetime_format, const TableLayout& layout,
                  ProgressSink& progress, const OutputOptions& output, std::uint64_t values);
  ~LongTableWriter();
  /// Writes the rows of the series of `group`, the next in table order. With `same_times`, the group
  /// is one series (a part of a message's signals) whose frames are those of the last series written:
  /// their time cells, formed for it, are used again.
  void add(const DecodedData& group, bool same_times = false);
  /// Closes the file and reports the table. Throws on any write failure, naming the file.
  void finish(ReportSink& report);

 private:
  std::string path_;
  CsvWriter out_;
  TimeColumns time_columns_;
  bool units_;
  bool label_column_;
  std::optional<Progress> progress_;  // begun once the header is written
  std::unique_ptr<FrameTimeTexts> times_;
  std::size_t rows_ = 0;
};

/// Writes the long table of a whole decoded table and prints its report lines.
void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, ProgressSink& progress = ProgressSink::none());
/// The same with a Unit column after the value when `layout.units` is set (the rows and their
/// order do not depend on `layout`).
void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, const TableLayout& layout, ProgressSink& progress = ProgressSink::none(),
                 const OutputOptions& output = {});

}  // namespace tavrel
