/*
 * Writes the leading time cells of a table; header and rows test the same flag, so their columns
 * match.
 */
#include "csv/time_columns.h"

namespace tavrel {

void TimeColumns::write_header(CsvRow& row) const {
  row.plain("Timestamp");
  if (datetime_) row.plain("DateTime");
}

void TimeColumns::write(CsvRow& row, std::uint64_t timestamp_us) {
  row.timestamp(timestamp_us);
  if (datetime_) row.plain(datetime_cell(timestamp_us));
}

}  // namespace tavrel
