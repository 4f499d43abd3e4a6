#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "csv/csv_row.h"
#include "csv/local_time.h"

namespace tavrel {

/// The leading time columns of the decoded tables: "Timestamp", and "DateTime" when wanted.
/// A frame time that has no local date fails with a message naming the table's file, so the
/// caller's failure report says which output it concerns.
class TimeColumns {
 public:
  /// `path` names the file being written in failure messages; it must outlive this object.
  TimeColumns(const std::string& path, bool datetime);

  bool datetime() const { return datetime_; }
  /// Header cells: "Timestamp"[, "DateTime"].
  void write_header(CsvRow& row) const;
  /// The time cells of one frame. The DateTime text is formed before any cell is written, so a
  /// failing date leaves no partial row behind.
  void write(CsvRow& row, std::uint64_t timestamp_us);
  /// DateTime cell of one frame; the view stays valid until the next call. Throws a
  /// std::runtime_error naming the file, with the date failure nested.
  std::string_view datetime_cell(std::uint64_t timestamp_us);

 private:
  const std::string& path_;
  bool datetime_;
  LocalTimeFormatter local_time_;
};

}  // namespace tavrel
