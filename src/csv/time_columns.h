#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "csv/csv_row.h"
#include "csv/local_time.h"

namespace tavrel {

/// The leading time columns of the decoded tables: "Timestamp", and "DateTime" when wanted. A
/// frame time without a local date (beyond the year 9999) has an empty DateTime cell.
class TimeColumns {
 public:
  explicit TimeColumns(bool datetime, DateTimeStyle style = DateTimeStyle::Plain)
      : datetime_(datetime), local_time_(style) {}

  bool datetime() const { return datetime_; }
  /// Header cells: "Timestamp"[, "DateTime"].
  void write_header(CsvRow& row) const;
  /// The time cells of one frame.
  void write(CsvRow& row, std::uint64_t timestamp_us);
  /// DateTime cell of one frame, empty when the time has no date; the view stays valid until the
  /// next call.
  std::string_view datetime_cell(std::uint64_t timestamp_us) {
    return local_time_.datetime_cell(timestamp_us);
  }

 private:
  bool datetime_;
  LocalTimeFormatter local_time_;
};

}  // namespace tavrel
