#include "csv/time_columns.h"

#include <exception>
#include <stdexcept>

namespace tavrel {

TimeColumns::TimeColumns(const std::string& path, bool datetime) : path_(path), datetime_(datetime) {}

void TimeColumns::write_header(CsvRow& row) const {
  row.plain("Timestamp");
  if (datetime_) row.plain("DateTime");
}

void TimeColumns::write(CsvRow& row, std::uint64_t timestamp_us) {
  if (datetime_) {
    const std::string_view datetime = datetime_cell(timestamp_us);
    row.timestamp(timestamp_us);
    row.plain(datetime);
  } else {
    row.timestamp(timestamp_us);
  }
}

std::string_view TimeColumns::datetime_cell(std::uint64_t timestamp_us) {
  try {
    return local_time_.datetime_cell(timestamp_us);
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error(path_ + ": " + e.what()));
  }
}

}  // namespace tavrel
