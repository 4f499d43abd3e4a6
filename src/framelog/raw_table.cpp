#include "framelog/raw_table.h"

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

/// "01 A2 FF": the payload bytes in hex, separated by one blank; empty for no payload.
std::size_t format_data(char* out, std::span<const std::uint8_t> data) {
  char* p = out;
  for (const std::uint8_t byte : data) {
    if (p != out) *p++ = ' ';
    *p++ = HEX.pairs[byte][0];
    *p++ = HEX.pairs[byte][1];
  }
  return static_cast<std::size_t>(p - out);
}

void write_rows(std::span<const CANMessage> messages, CsvWriter& out) {
  out.plain("Timestamp");
  out.plain("DateTime");
  out.plain("CAN_ID");
  out.plain("DLC");
  out.plain("Data");
  out.end_row();

  LocalTimeFormatter local_time;
  char id[MAX_CELL_CHARS];
  char data[3 * MAX_DATA_SIZE];
  Progress progress("Raw CSV", messages.size());
  for (const CANMessage& message : messages) {
    progress.tick();
    // The date first: a time it cannot convert then fails before any cell of the row is written.
    const std::string_view datetime = local_time.datetime_cell(message.timestamp_us);
    out.timestamp(message.timestamp_us);
    out.plain(datetime);
    out.plain({id, format_can_id(id, message.can_id)});
    out.unsigned_integer(message.dlc);
    out.plain({data, format_data(data, message.data())});
    out.end_row();
  }
  progress.finish();
  out.close();
}

}  // namespace

void to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path, std::ostream& report) {
  try {
    CsvWriter out(output_path);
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
