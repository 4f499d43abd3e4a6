/*
 * Forms the leading time cells of a row and their header, the DateTime cell only when asked for.
 */
#include "tables/time_columns.h"

#include <exception>
#include <stdexcept>

namespace tavrel {

TimeColumns::TimeColumns(const std::string& path, bool datetime) : path_(path), datetime_(datetime) {}

void TimeColumns::write_header(CsvWriter& out) const {
  out.plain("Timestamp");
  if (datetime_) out.plain("DateTime");
}

void TimeColumns::write(CsvWriter& out, std::uint64_t timestamp_us) {
  if (datetime_) {
    // Converted before the timestamp is written, so a failing conversion throws with neither cell
    // of this row written yet.
    const std::string_view datetime = datetime_cell(timestamp_us);
    out.timestamp(timestamp_us);
    out.plain(datetime);
  } else {
    out.timestamp(timestamp_us);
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
