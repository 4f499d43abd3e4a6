#include "framelog/raw_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <system_error>  // std::system_error

#include "tables/cells.h"
#include "tables/csv_writer.h"
#include "tables/local_time.h"
#include "tables/progress.h"

namespace tavrel {

namespace {

/// Two upper-case hex digits for every byte value.
struct HexTable {
  char pairs[256][2];
  constexpr HexTable() : pairs{} {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      pairs[i][0] = DIGITS[i >> 4];
      pairs[i][1] = DIGITS[i & 0xF];
    }
  }
};
constexpr HexTable HEX;

/// "01 A2 FF": the payload bytes in hex, separated by one blank; empty for no payload. Writes all
/// eight byte slots ("XX " each, 24 characters, so `out` needs that much room) without a branch per
/// byte and returns the length of the part that belongs to the cell.
std::size_t format_data(char* out, const CANMessage& message) {
  for (std::size_t i = 0; i < MAX_DATA_SIZE; ++i) {
    out[3 * i] = HEX.pairs[message.payload[i]][0];
    out[3 * i + 1] = HEX.pairs[message.payload[i]][1];
    out[3 * i + 2] = ' ';
  }
  const std::size_t size = message.data_size();
  return size == 0 ? 0 : 3 * size - 1;
}

void write_rows(std::span<const CANMessage> messages, CsvWriter& out) {
  out.plain("Timestamp");
  out.plain("DateTime");
  out.plain("CAN_ID");
  out.plain("DLC");
  out.plain("Data");
  out.end_row();

  // Every row is formed straight into the writer's buffer: no cell needs quoting, so the only
  // work per frame is the digits.
  constexpr std::size_t ROW_SIZE = 4 * MAX_CELL_CHARS + 3 * MAX_DATA_SIZE + 8;  // the data slots included
  LocalTimeFormatter local_time;
  TimestampFormatter timestamps;
  Progress progress("Raw CSV", messages.size());
  for (const CANMessage& message : messages) {
    progress.tick();
    // The date first: a time it cannot convert then fails before any cell of the row is written.
    const std::string_view datetime = local_time.datetime_cell(message.timestamp_us);
    char* const row = out.form(ROW_SIZE);
    char* p = row + timestamps.format(row, message.timestamp_us);
    *p++ = ',';
    std::memcpy(p, datetime.data(), LocalTimeFormatter::DATETIME_SIZE);  // a fixed size: no call
    p += LocalTimeFormatter::DATETIME_SIZE;
    *p++ = ',';
    p += format_can_id(p, message.can_id);
    *p++ = ',';
    p = std::to_chars(p, p + 3, message.dlc).ptr;
    *p++ = ',';
    p += format_data(p, message);
    *p++ = '\r';
    *p++ = '\n';
    out.end_formed_row(p);
  }
  progress.finish();
  out.close();
}

}  // namespace

void to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path, std::ostream& report,
                const OutputOptions& output) {
  try {
    CsvWriter out(output_path, output.threads);
    write_rows(messages, out);
  } catch (const std::system_error&) {
    throw;  // the writer's message already names the file
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error(output_path + ": " + e.what()));
  }
  report << "✓ Raw CSV 생성 완료: " << output_path << "\n"
         << "  - 행 수: " << messages.size() << "\n";
}

}  // namespace tavrel
