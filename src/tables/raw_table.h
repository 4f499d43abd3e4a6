#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "csv/csv_writer.h"
#include "csv/local_time.h"
#include "framelog/can_message.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"
#include "tables/table_writer.h"

namespace tavrel {

/// Writes the undecoded frame table (Timestamp, DateTime, CAN_ID, DLC, Data), one row per frame in
/// the order given; tells `options.progress` how far it got, and writes its DateTime cells in
/// `options.layout.datetime_style`. Throws on any write failure, naming the file.
class RawTableWriter {
 public:
  RawTableWriter(const std::string& path, const TableOptions& options);
  /// Creates the file and writes the header; `frames` is the number of frames to come, for progress.
  /// Throws std::system_error when the file cannot be created.
  void begin(std::uint64_t frames);
  /// Writes the rows of `messages`, the next frames.
  void add(std::span<const CANMessage> messages);
  /// Closes the file and reports the table.
  void finish(ReportSink& report);

 private:
  std::string path_;
  TableOptions options_;
  std::optional<CsvWriter> out_;  // created by begin()
  LocalTimeFormatter local_time_;
  std::optional<Progress> progress_;  // begun once the header is written
  std::uint64_t rows_ = 0;
};

}  // namespace tavrel
