#include "tables/raw_table.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <new>  // std::bad_alloc
#include <stdexcept>
#include <system_error>  // std::system_error

#include "csv/cells.h"
#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/local_time.h"

namespace tavrel {

namespace {

void write_rows(std::span<const CANMessage> messages, CsvWriter& out, ProgressSink& progress_sink) {
  {
    CsvRow header(out);
    for (const char* name : {"Timestamp", "DateTime", "CAN_ID", "DLC", "Data"}) header.plain(name);
    header.end();
  }

  // No cell needs quoting, so the only work per frame is the digits.
  LocalTimeFormatter local_time;
  Progress progress(progress_sink, Stage::RawCsv, messages.size());
  for (const CANMessage& message : messages) {
    progress.tick();
    // Empty for a time beyond the date range: the frame is written all the same.
    const std::string_view datetime = local_time.datetime_cell(message.timestamp_us);
    CsvRow row(out);
    row.timestamp(message.timestamp_us);
    row.formed(LocalTimeFormatter::DATETIME_SIZE, [&datetime](char* p) {
      std::memcpy(p, datetime.data(), LocalTimeFormatter::DATETIME_SIZE);  // a fixed size: no call
      return p + datetime.size();
    });
    row.formed(MAX_CELL_CHARS, [&message](char* p) { return p + format_can_id(p, message.can_id); });
    row.formed(3, [&message](char* p) { return std::to_chars(p, p + 3, message.dlc).ptr; });
    row.formed(MAX_DATA_CELL_CHARS,
               [&message](char* p) { return p + format_data(p, message.payload, message.data_size()); });
    row.end();
  }
  progress.finish();
  out.close();
}

}  // namespace

void to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path, ReportSink& report,
                ProgressSink& progress, const OutputOptions& output) {
  try {
    CsvWriter out(output_path, output);
    write_rows(messages, out, progress);
  } catch (const std::system_error&) {
    throw;  // the writer's message already names the file
  } catch (const std::bad_alloc&) {
    throw;  // the caller knows how large the log is
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error(output_path + ": " + e.what()));
  }
  report.table_written(Stage::RawCsv, output_path, messages.size(), 0);
}

}  // namespace tavrel
