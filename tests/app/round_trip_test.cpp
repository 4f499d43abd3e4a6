// Nothing lost: logs of a few thousand random frames (fixed seeds, so a failure can be replayed) go
// through the real tavrel2csv, and the CSV it writes is read back independently: the raw table must
// give back exactly the frames it came from, the wide and long tables exactly the values that
// decoding the same log frame by frame with the library (FrameLogReader, FrameDecoder) gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/console_report.h"
#include "csv/cells.h"
#include "dbc/dbc.h"
#include "decode/decoded_log.h"
#include "decode/frame_decoder.h"
#include "decode/message_matcher.h"
#include "framelog/can_message.h"
#include "framelog/frame_log.h"
#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::string>;
using test::TempDir;

const std::vector<std::string> UTC = {"TZ=UTC"};

/// The text of a decoded value's cell as read back from a CSV file: a label as it stands, any other
/// value as the value cell writes it.
std::string cell_text(const DecodedValue& value) {
  if (const auto* label = std::get_if<const std::string*>(&value)) return *label != nullptr ? **label : "";
  std::string cell(max_value_cell_size(value), '\0');
  cell.resize(static_cast<std::size_t>(put_value_cell(cell.data(), value) - cell.data()));
  return cell;
}

/// Reads CSV text as the tool writes it: every row ended by CR LF, cells separated by commas, a cell
/// quoted (inner quotes doubled) only when it holds a comma, a quote, a CR or an LF. Any departure
/// from these conventions is a test failure.
std::vector<Row> read_csv(std::string_view text) {
  std::vector<Row> rows;
  Row row;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string cell;
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) {
          ADD_FAILURE() << "unterminated quoted cell in row " << rows.size();
          return rows;
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += text[i++];
      }
      EXPECT_NE(cell.find_first_of(",\"\r\n"), std::string::npos)
          << "cell quoted without need in row " << rows.size() << ": " << cell;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r') cell += text[i++];
      EXPECT_EQ(cell.find_first_of("\"\n"), std::string::npos)
          << "cell that needs quotes left bare in row " << rows.size() << ": " << cell;
    }
    row.push_back(std::move(cell));
    if (i < text.size() && text[i] == ',') {
      ++i;
    } else if (text.substr(i, 2) == "\r\n") {
      i += 2;
      rows.push_back(std::move(row));
      row.clear();
    } else {
      ADD_FAILURE() << "row " << rows.size() << " not ended by CR LF";
      return rows;
    }
  }
  EXPECT_TRUE(row.empty()) << "the last row is not ended by CR LF";
  return rows;
}

/// The Timestamp cell, worked out from the microseconds alone.
std::string timestamp_cell(std::uint64_t timestamp_us) {
  const std::string micros = std::to_string(timestamp_us % 1'000'000);
  return std::to_string(timestamp_us / 1'000'000) + "." + std::string(6 - micros.size(), '0') + micros;
}

/// The DateTime cell in UTC, worked out with the C library's calendar.
std::string utc_datetime_cell(std::uint64_t timestamp_us) {
  const auto seconds = static_cast<std::time_t>(timestamp_us / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  const std::string millis = std::to_string(timestamp_us % 1'000'000 / 1000);
  return std::string(text, n) + "." + std::string(3 - millis.size(), '0') + millis;
}

/// One 21-byte record with all eight payload bytes given: the reader must ignore those past the DLC.
void append_record(std::vector<std::uint8_t>& log, std::uint64_t timestamp_us, std::uint32_t can_id,
                   std::uint8_t dlc, std::uint64_t payload) {
  for (int k = 0; k < 8; ++k) log.push_back(static_cast<std::uint8_t>(timestamp_us >> (8 * k)));
  for (int k = 0; k < 4; ++k) log.push_back(static_cast<std::uint8_t>(can_id >> (8 * k)));
  log.push_back(dlc);
  for (int k = 0; k < 8; ++k) log.push_back(static_cast<std::uint8_t>(payload >> (8 * k)));
}

std::uint64_t parse_unsigned(std::string_view text, int base, bool& ok) {
  std::uint64_t value = 0;
  ok = !text.empty();
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;  // upper case only, as the tool writes
    if (digit < 0 || digit >= base) ok = false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
  }
  return value;
}

/// A frame back from one raw table row; failures name the row.
CANMessage frame_from_raw_row(const Row& row, std::size_t index) {
  CANMessage frame;
  if (row.size() != 5) {
    ADD_FAILURE() << "row " << index << " has " << row.size() << " cells";
    return frame;
  }
  bool ok = true, all_ok = true;
  const std::string& stamp = row[0];
  const auto point = stamp.find('.');
  all_ok &= point != std::string::npos && stamp.size() - point == 7;
  frame.timestamp_us = parse_unsigned(stamp.substr(0, point), 10, ok) * 1'000'000;
  all_ok &= ok;
  frame.timestamp_us += parse_unsigned(stamp.substr(point + 1), 10, ok);
  all_ok &= ok;
  EXPECT_EQ(row[1], utc_datetime_cell(frame.timestamp_us)) << "row " << index;

  all_ok &= row[2].size() >= 5 && row[2].compare(0, 2, "0x") == 0;
  frame.can_id = static_cast<std::uint32_t>(parse_unsigned(std::string_view(row[2]).substr(2), 16, ok));
  all_ok &= ok;
  frame.dlc = static_cast<std::uint8_t>(parse_unsigned(row[3], 10, ok));
  all_ok &= ok;

  const std::string& data = row[4];
  const std::size_t bytes = (data.size() + 1) / 3;
  all_ok &= bytes <= MAX_DATA_SIZE && (data.empty() || data.size() % 3 == 2);
  for (std::size_t b = 0; b < bytes && b < MAX_DATA_SIZE; ++b) {
    if (b > 0) all_ok &= data[3 * b - 1] == ' ';
    frame.payload[b] = static_cast<std::uint8_t>(parse_unsigned(data.substr(3 * b, 2), 16, ok));
    all_ok &= ok;
  }
  EXPECT_TRUE(all_ok) << "row " << index << " is malformed: " << stamp << "," << row[2] << "," << row[3]
                      << "," << data;
  EXPECT_EQ(bytes, frame.data_size()) << "row " << index << ": the Data cell does not hold min(DLC, 8) bytes";
  return frame;
}

TEST(RoundTrip, RawTableGivesBackEveryFrame) {
  std::mt19937_64 random(20240331);
  constexpr std::size_t FRAMES = 4000;
  constexpr std::uint64_t TIME_LIMIT_US =
      (std::uint64_t{1} << 33) * 1'000'000;  // Timestamp cells are exact below
  std::vector<std::uint8_t> log;
  std::vector<CANMessage> sent;
  for (std::size_t i = 0; i < FRAMES; ++i) {
    CANMessage frame;
    frame.timestamp_us = random() % TIME_LIMIT_US;
    frame.can_id = static_cast<std::uint32_t>(random());
    const auto dlc_pick = random() % 16;  // mostly 0 to 8, sometimes any stored value up to 255
    frame.dlc = static_cast<std::uint8_t>(dlc_pick <= 8 ? dlc_pick : random() % 256);
    const std::uint64_t payload = random();
    append_record(log, frame.timestamp_us, frame.can_id, frame.dlc, payload);
    for (std::size_t b = 0; b < frame.data_size(); ++b)
      frame.payload[b] = static_cast<std::uint8_t>(payload >> (8 * b));
    sent.push_back(frame);
  }
  log.insert(log.end(), {0xDE, 0xAD, 0xBE});  // a tail shorter than a record, ignored

  TempDir dir;
  test::write_file(dir / "empty.dbc", std::string());
  test::write_file(dir / "random.bin", log);
  const auto r =
      test::run_tool({"-d", "empty.dbc", "-i", "random.bin", "-o", "raw.csv", "-f", "raw"}, dir.path(), UTC);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("✓ Raw CSV 생성 완료: raw.csv\n  - 행 수: 4000\n"), std::string::npos) << r.out;

  const std::vector<Row> rows = read_csv(test::read_file(dir / "raw.csv"));
  ASSERT_EQ(rows.size(), FRAMES + 1);
  EXPECT_EQ(rows[0], (Row{"Timestamp", "DateTime", "CAN_ID", "DLC", "Data"}));
  for (std::size_t i = 0; i < FRAMES; ++i) {
    const CANMessage back = frame_from_raw_row(rows[i + 1], i + 1);
    ASSERT_EQ(back, sent[i]) << "frame " << i << ": " << to_string(sent[i]) << " came back as "
                             << to_string(back);
  }
}

// Every kind of value: scaled integers, signed and big-endian signals, 64-bit signals beyond the
// int64 range, IEEE floats (random bits give NaN, infinities and tiny values), a multiplexor chain
// whose unselected signals leave gaps, and value-table labels that need quoting.
constexpr const char* DECODED_DBC = R"(VERSION ""

BU_: ECU GW

BO_ 256 Engine: 8 ECU
 SG_ Rpm : 0|16@1+ (0.25,0) [0|16383.75] "rpm" GW
 SG_ Temp : 23|8@0- (1,-40) [-168|87] "degC" GW
 SG_ Gear : 24|3@1+ (1,0) [0|7] "" GW
 SG_ Torque : 39|12@0- (0.5,-100) [-1124|923.5] "Nm" GW

BO_ 2147484160 Mux: 8 ECU
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" GW
 SG_ Voltage m1 : 8|32@1- (0.001,0) [-2147483.648|2147483.647] "V" GW
 SG_ Status m1 : 40|2@1+ (1,0) [0|3] "" GW
 SG_ Level m2 : 15|16@0+ (0.1,0) [0|6553.5] "%" GW
 SG_ Ratio m2 : 32|32@1- (1,0) [0|0] "" GW

BO_ 768 Floats: 8 ECU
 SG_ Precise : 0|64@1- (1,0) [0|0] "" GW

BO_ 1024 Wide: 8 ECU
 SG_ Unsigned : 0|64@1+ (1,0) [0|18446744073709551615] "" GW

BO_ 5 Short: 2 ECU
 SG_ Flag : 0|1@1+ (1,0) [0|1] "" GW
 SG_ Mode : 1|7@1+ (3,5) [5|386] "" GW
 SG_ Signed : 15|9@0- (1,0) [-256|255] "" GW

VAL_ 256 Gear 0 "P" 1 "R" 2 "N" 3 "D, drive" 4 "\"S\"" 7 "line
break";
VAL_ 2147484160 Status 0 "off" 1 "on" 3 "error";
VAL_ 5 Signed -256 "lowest" 255 "highest";
SIG_VALTYPE_ 2147484160 Ratio : 1;
SIG_VALTYPE_ 768 Precise : 2;
)";

TEST(RoundTrip, WideAndLongTablesHoldEveryDecodedValue) {
  std::mt19937_64 random(20241027);
  constexpr std::size_t FRAMES = 3000;
  constexpr std::uint32_t IDS[] = {0x100, 0x200, 0x300, 0x400, 0x005, 0x006, 0x8000'0200};
  // Distinct times between 2017 and 2033, in random order: every frame has a row of its own in the
  // wide table, so each value must show there.
  std::set<std::uint64_t> used;
  std::vector<std::uint8_t> log;
  for (std::size_t i = 0; i < FRAMES; ++i) {
    std::uint64_t timestamp_us;
    do timestamp_us = 1'500'000'000'000'000 + random() % 500'000'000'000'000;
    while (!used.insert(timestamp_us).second);
    const auto id = IDS[random() % std::size(IDS)];
    const auto dlc_pick = random() % 10;  // mostly full frames, some short, some with DLC above 8
    const auto dlc = static_cast<std::uint8_t>(dlc_pick < 6 ? 8 : dlc_pick == 6 ? 1 : dlc_pick == 7 ? 2 : 15);
    std::uint64_t payload = random();
    if (id == 0x200 && random() % 2 == 0)
      payload = (payload & ~std::uint64_t{0xFF}) | (random() % 3);  // pages 0-2
    append_record(log, timestamp_us, id, dlc, payload);
  }

  TempDir dir;
  test::write_file(dir / "car.dbc", std::string(DECODED_DBC));
  test::write_file(dir / "random.bin", log);

  // What the tables must hold: the library's decoding of the same log, read as the program reads it.
  const Database db = parse_dbc(DECODED_DBC, "car.dbc");
  const std::string log_path = (dir / "random.bin").string();
  FrameLogReader reader({&log_path, 1});
  std::vector<CANMessage> frames;
  for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next())
    frames.insert(frames.end(), piece.begin(), piece.end());
  ASSERT_EQ(frames.size(), FRAMES);
  const MessageMatcher matcher(db, false);
  FrameDecoder decoder(db, matcher, nullptr, true);
  const test::DecodedLog decoded = test::decode_log(decoder, frames);
  std::ostringstream report;
  ConsoleReport(report).frames_decoded(decoded.decoded, frames.size());
  ASSERT_EQ(decoded.series.size(), 5u) << report.str();

  std::vector<Row> long_rows = {{"Timestamp", "DateTime", "Message", "Signal", "Value"}};
  Row wide_header = {"Timestamp", "DateTime"};
  std::map<std::uint64_t, Row> wide_rows;
  std::size_t columns = 0;
  for (const test::DecodedSeries& series : decoded.series) columns += series.info.message->signals.size();
  std::size_t column = 0;
  for (const test::DecodedSeries& series : decoded.series) {
    const std::vector<Signal>& signals = series.info.message->signals;
    for (std::size_t j = 0; j < signals.size(); ++j) {
      wide_header.push_back(series.info.name + "." + signals[j].name);
      for (const test::DecodedRow& frame_row : series.rows) {
        const std::uint64_t t = frame_row.timestamp_us;
        Row& wide_row = wide_rows[t];
        if (wide_row.empty()) {
          wide_row = {timestamp_cell(t), utc_datetime_cell(t)};
          wide_row.resize(2 + columns);
        }
        const DecodedValue& value = frame_row.values[j];
        if (std::holds_alternative<std::monostate>(value)) continue;  // a signal this frame does not carry
        wide_row[2 + column] = cell_text(value);
        long_rows.push_back(
            {timestamp_cell(t), utc_datetime_cell(t), series.info.name, signals[j].name, cell_text(value)});
      }
      ++column;
    }
  }
  std::vector<Row> wide_table = {wide_header};
  for (auto& [t, row] : wide_rows) wide_table.push_back(row);

  const auto long_run =
      test::run_tool({"-d", "car.dbc", "-i", "random.bin", "-o", "long.csv", "-f", "long"}, dir.path(), UTC);
  ASSERT_EQ(long_run.status, 0) << long_run.err;
  EXPECT_NE(long_run.out.find(report.str()), std::string::npos) << long_run.out;  // the same count line
  EXPECT_NE(long_run.out.find("  - 행 수: " + std::to_string(long_rows.size() - 1) + "\n"),
            std::string::npos);
  const std::vector<Row> long_back = read_csv(test::read_file(dir / "long.csv"));
  ASSERT_EQ(long_back.size(), long_rows.size());
  for (std::size_t i = 0; i < long_rows.size(); ++i)
    ASSERT_EQ(long_back[i], long_rows[i]) << "long row " << i;

  const auto wide_run =
      test::run_tool({"-d", "car.dbc", "-i", "random.bin", "-o", "wide.csv"}, dir.path(), UTC);
  ASSERT_EQ(wide_run.status, 0) << wide_run.err;
  EXPECT_NE(wide_run.out.find("  - 행 수: " + std::to_string(wide_rows.size()) +
                              "\n  - 시그널 수: " + std::to_string(columns) + "\n"),
            std::string::npos)
      << wide_run.out;
  const std::vector<Row> wide_back = read_csv(test::read_file(dir / "wide.csv"));
  ASSERT_EQ(wide_back.size(), wide_table.size());
  for (std::size_t i = 0; i < wide_table.size(); ++i)
    ASSERT_EQ(wide_back[i], wide_table[i]) << "wide row " << i;
}

TEST(RoundTrip, LabelColumnsLeaveEveryValueColumnNumbersOnly) {
  // The same kinds of values as above, read back as an analysis tool reads a table: with label
  // columns every other column must be numbers or empty, and every label must sit beside a value.
  std::mt19937_64 random(20260301);
  constexpr std::uint32_t IDS[] = {0x100, 0x200, 0x300, 0x400, 0x005, 0x8000'0200};
  std::vector<std::uint8_t> log;
  for (std::size_t i = 0; i < 2000; ++i) {
    std::uint64_t payload = random();
    const auto id = IDS[random() % std::size(IDS)];
    if (id == 0x8000'0200 && random() % 2 == 0) payload = (payload & ~std::uint64_t{0xFF}) | (random() % 3);
    if (id == 0x100 && random() % 2 == 0) payload &= ~(std::uint64_t{7} << 24);  // Gear P now and then
    append_record(log, 1'700'000'000'000'000 + i * 1'000, id, 8, payload);
  }
  TempDir dir;
  test::write_file(dir / "car.dbc", std::string(DECODED_DBC));
  test::write_file(dir / "random.bin", log);
  const auto r = test::run_tool({"-d", "car.dbc", "-i", "random.bin", "-o", "wide.csv", "--label-columns"},
                                dir.path(), UTC);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Row> rows = read_csv(test::read_file(dir / "wide.csv"));
  ASSERT_GT(rows.size(), 1u);
  const Row& header = rows.front();
  const Row expected_labelled = {"Engine.Gear", "Mux.Status", "Short.Signed"};
  Row labelled;
  for (std::size_t c = 2; c < header.size(); ++c) {
    if (header[c].ends_with(".label")) {
      ASSERT_EQ(header[c], header[c - 1] + ".label") << "a label column right after its values";
      labelled.push_back(header[c - 1]);
    }
  }
  EXPECT_EQ(labelled, expected_labelled);

  std::size_t labels = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), header.size()) << "row " << i;
    for (std::size_t c = 2; c < header.size(); ++c) {
      const std::string& cell = rows[i][c];
      if (cell.empty()) continue;
      if (header[c].ends_with(".label")) {
        EXPECT_FALSE(rows[i][c - 1].empty()) << "a label without its value, row " << i << ", " << header[c];
        ++labels;
        continue;
      }
      // A number as strtod reads it, whole: digits, a point, an exponent, nan or inf.
      char* end = nullptr;
      std::strtod(cell.c_str(), &end);
      EXPECT_EQ(end, cell.c_str() + cell.size())
          << "not a number in row " << i << ", " << header[c] << ": " << cell;
    }
  }
  EXPECT_GT(labels, 100u);  // the labels are there, in their own columns
}

}  // namespace
}  // namespace tavrel
