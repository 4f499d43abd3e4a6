// Fuzz target: any bytes as a frame log go through everything a conversion does with them: the
// bytes are read as a log file (FrameLogReader), every frame is decoded one at a time (FrameDecoder)
// with a small fixed database (multiplexing, both byte orders, signed, float and double signals,
// value tables with labels that need quoting), and the frames are written by every writer, raw,
// wide, long and per message, into a temporary folder.
//
// The only failures a conversion may meet here are bytes refused as text (no zero byte where
// frame records always have some) and a frame time beyond the supported dates; anything else, a
// frame read wrong, or a table that lost or invented a row, is a bug. The bytes after the last
// whole record, which the reader ignores, choose the options: the first of them switches the value
// tables (bit 0) and the DateTime column (bit 1) off, J1939 matching of every extended message
// (bit 2) on, with the J1939 transport sessions of the frames reassembled and decoded, and label
// columns (bit 3) on.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/console_report.h"
#include "dbc/dbc.h"
#include "decode/decoded_data.h"
#include "decode/frame_decoder.h"
#include "decode/j1939_transport.h"
#include "decode/message_matcher.h"
#include "framelog/frame_log.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/raw_table.h"
#include "tables/table_layout.h"
#include "tables/wide_table.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view DATABASE = R"(VERSION "fuzz"

NS_ :
	CM_
	VAL_
	SIG_VALTYPE_
	SG_MUL_VAL_

BS_:

BU_: ECU GW

BO_ 256 Engine: 8 ECU
 SG_ Rpm : 0|16@1+ (0.25,0) [0|16383.75] "rpm" GW
 SG_ Temp : 23|8@0- (1,-40) [-168|87] "degC" GW
 SG_ Gear : 24|3@1+ (1,0) [0|7] "" GW
 SG_ Torque : 39|12@0- (0.5,-100) [-1124|923.5] "Nm" GW
 SG_ Counter : 60|4@1+ (1,0) [0|15] "" GW

BO_ 2147484160 Mux: 8 ECU
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" GW
 SG_ Voltage m1 : 8|32@1- (0.001,0) [-2147483.648|2147483.647] "V" GW
 SG_ Status m1 : 40|2@1+ (1,0) [0|3] "" GW
 SG_ Level m2 : 15|16@0+ (0.1,0) [0|6553.5] "%" GW
 SG_ Ratio m2 : 32|32@1- (1,0) [0|0] "" GW
 SG_ Sub m3M : 8|4@1+ (1,0) [0|15] "" GW
 SG_ Deep m0 : 16|48@1+ (1,0) [0|0] "" GW

BO_ 768 Floats: 8 ECU
 SG_ Precise : 0|64@1- (1,0) [0|0] "" GW

BO_ 5 Short: 2 ECU
 SG_ Flag : 0|1@1+ (1,0) [0|1] "" GW
 SG_ Mode : 1|7@1+ (3,5) [5|386] "" GW
 SG_ Wide : 15|9@0- (1,0) [-256|255] "" GW

BO_ 2047 Empty: 0 ECU

VAL_ 256 Gear 0 "P" 1 "R" 2 "N" 3 "D, drive" 4 "\"S\"" 7 "line
break";
VAL_ 2147484160 Status 0 "off" 1 "on" 3 "error";
VAL_ 2147484160 Ratio 0 "zero" -1 "minus one";
VAL_ 5 Wide -256 "lowest" 255 "highest";
VAL_ 768 Precise 0 "nothing";
SIG_VALTYPE_ 2147484160 Ratio : 1;
SIG_VALTYPE_ 768 Precise : 2;
SG_MUL_VAL_ 2147484160 Sub Page 3-3;
SG_MUL_VAL_ 2147484160 Deep Sub 0-2, 9-15;
)";

const tavrel::Database* database = nullptr;
fs::path work_dir;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_frame_log: %s\n", what.c_str());
  std::abort();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t count_rows(const std::string& csv) {
  std::size_t rows = 0;
  for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++rows;
  return rows;
}

/// Whether the reader must refuse `bytes` as text: a whole record or more, and no zero byte in the
/// first 4096 bytes.
bool looks_like_text(const std::uint8_t* bytes, std::size_t size) {
  return size >= tavrel::STRUCT_SIZE && std::memchr(bytes, 0, std::min<std::size_t>(size, 4096)) == nullptr;
}

/// Whether `frame` holds exactly what the 21-byte record at `record` says, little-endian, with the
/// payload bytes past min(DLC, 8) zero.
bool read_as_stored(const tavrel::CANMessage& frame, const std::uint8_t* record) {
  std::uint64_t timestamp_us = 0;
  std::uint32_t can_id = 0;
  for (int k = 0; k < 8; ++k) timestamp_us |= std::uint64_t{record[k]} << (8 * k);
  for (int k = 0; k < 4; ++k) can_id |= std::uint32_t{record[8 + k]} << (8 * k);
  bool same = frame.timestamp_us == timestamp_us && frame.can_id == can_id && frame.dlc == record[12];
  for (std::size_t k = 0; k < tavrel::MAX_DATA_SIZE; ++k)
    same = same && frame.payload[k] == (k < frame.data_size() ? record[13 + k] : 0);
  return same;
}

/// Runs one writer, which must finish: a frame time beyond the date range gives an empty DateTime
/// cell, never a failure. Returns true.
template <typename Write>
bool write_table(const char* name, Write write) {
  try {
    write();
    return true;
  } catch (const std::exception& e) {
    fail(std::string(name) + " failed: " + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight saving changes, so the DateTime cells meet them.
  ::setenv("TZ", "Europe/Berlin", 1);
  database = new tavrel::Database(tavrel::parse_dbc(DATABASE, "fuzz.dbc"));
  // Memory-backed where possible: every input writes four tables.
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  work_dir = base / ("tavrel2csv-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(work_dir);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(work_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The log as the program reads it: a file, a piece at a time.
  const std::string log_path = (work_dir / "log.bin").string();
  {
    std::ofstream out(log_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) fail("cannot write " + log_path);
  }
  std::vector<tavrel::CANMessage> frames;
  try {
    tavrel::FrameLogReader reader({&log_path, 1}, false);
    for (std::span<const tavrel::CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
      if (piece.size() > tavrel::FrameLogReader::PIECE_FRAMES) fail("a piece larger than its room");
      frames.insert(frames.end(), piece.begin(), piece.end());
    }
    if (reader.records() != frames.size()) fail("the reader miscounted its records");
  } catch (const std::exception& e) {
    if (!looks_like_text(data, size)) fail(std::string("a frame log was refused: ") + e.what());
    return 0;
  }
  if (looks_like_text(data, size)) fail("bytes without a zero byte were read as a frame log");
  if (frames.size() != size / tavrel::STRUCT_SIZE) fail("a whole record was lost or invented");
  for (std::size_t r = 0; r < frames.size(); ++r) {
    if (!read_as_stored(frames[r], data + r * tavrel::STRUCT_SIZE)) fail("a record was read wrong");
  }
  const std::size_t tail = frames.size() * tavrel::STRUCT_SIZE;
  const std::uint8_t options = tail < size ? data[tail] : 0;
  const bool apply_value_table = (options & 1) == 0;
  const bool datetime = (options & 2) == 0;
  const bool j1939 = (options & 4) != 0;
  const bool label_columns = (options & 8) != 0;
  const bool labels_written = apply_value_table || label_columns;  // in place or in columns of their own

  std::ostringstream report;
  tavrel::ConsoleReport console(report);
  const std::string raw = (work_dir / "raw.csv").string();
  if (write_table("raw", [&] { tavrel::to_raw_csv(frames, raw, console); })) {
    if (count_rows(read_all(raw)) != frames.size() + 1) fail("the raw table's rows differ from the frames");
  }

  // The first pass of a conversion: each frame's series and whether it decodes. The frames'
  // transport sessions are followed in file order; every session ends in exactly one count, and
  // none stays open. With J1939 matching, each message they complete is matched and decoded like
  // a frame, right after the frame that completed it.
  constexpr std::uint32_t NONE = tavrel::FrameDecoder::NONE;
  const tavrel::MessageMatcher matcher(*database, j1939);
  tavrel::FrameDecoder decoder(*database, matcher, nullptr, apply_value_table && !label_columns);
  tavrel::j1939::TransportReassembler transport;
  tavrel::j1939::ReassembledMessages reassembled;
  std::vector<std::uint32_t> message_keys;  // per reassembled message, its series (NONE without J1939)
  std::vector<std::uint64_t> counts;        // by series key, the frames and messages that decode
  std::size_t decoded = 0;
  const auto count = [&](std::uint32_t key, std::span<const std::uint8_t> payload) {
    if (key == NONE || !decoder.decodes(key, payload)) return;
    if (key >= counts.size()) counts.resize(decoder.key_count(), 0);
    ++counts[key];
    ++decoded;
  };
  for (std::size_t r = 0; r < frames.size(); ++r) {
    count(decoder.series_key(frames[r].can_id), frames[r].data());
    const tavrel::j1939::TransportMessage* message = transport.feed(frames[r], r);
    if (message == nullptr) continue;
    if (message->timestamp_us != frames[r].timestamp_us || message->last_record != r)
      fail("a reassembled message is not at its last packet");
    reassembled.add(*message, r);
    message_keys.push_back(j1939 ? decoder.series_key(message->can_id()) : NONE);
    count(message_keys.back(), message->payload);
  }
  transport.finish(frames.empty() ? 0 : frames.back().timestamp_us);
  if (transport.open_sessions() != 0) fail("a transport session stayed open after the end");
  if (transport.counts().reassembled != reassembled.entries.size()) fail("a reassembled message was lost");
  for (const auto& entry : reassembled.entries) {
    if (entry.size == 0 || entry.size > tavrel::j1939::MAX_TRANSPORT_SIZE)
      fail("a reassembled size is wrong");
  }

  // ---- The decoded table the writers take, until they are given decoded frames one at a time ----
  // A writing pass of a conversion: every frame and reassembled message through decode() again, in
  // file order, gathered into one decoded table with its series in table order.
  const std::vector<tavrel::SeriesInfo> series = decoder.series(counts);
  std::vector<tavrel::DecodedDataBuilder::Room> rooms;
  std::vector<std::size_t> position(decoder.key_count(), SIZE_MAX);
  for (const tavrel::SeriesInfo& s : series) {
    position[s.key] = rooms.size();
    rooms.push_back({s.message, static_cast<std::size_t>(s.frames), s.source_address, label_columns});
  }
  tavrel::DecodedDataBuilder builder(rooms);
  std::vector<tavrel::DecodedValue> values(decoder.most_signals());
  std::vector<tavrel::DecodedValue> labels(label_columns ? decoder.most_signals() : 0);
  std::size_t table_frames = 0;
  const auto add = [&](std::uint32_t key, std::span<const std::uint8_t> payload, std::uint64_t timestamp_us) {
    if (key == NONE) return;
    const std::size_t n = decoder.signal_count(key);
    const std::span<tavrel::DecodedValue> out(values.data(), n);
    const std::span<tavrel::DecodedValue> out_labels(labels.data(), label_columns ? n : 0);
    if (!decoder.decode(key, payload, out, out_labels)) return;
    ++table_frames;
    if (position[key] == SIZE_MAX) fail("decode() gave values where decodes() said there are none");
    try {
      tavrel::DecodedDataBuilder::Frame row = builder.append(position[key], timestamp_us);
      for (std::size_t j = 0; j < n; ++j) {
        if (std::holds_alternative<std::monostate>(out[j])) continue;
        row.set(j, out[j]);
        if (const auto* label = label_columns ? std::get_if<const std::string*>(&out_labels[j]) : nullptr)
          row.set_label(j, *label);
      }
    } catch (const std::length_error&) {
      fail("decode() gave values to more frames of a series than decodes() counted");
    }
  };
  std::size_t next_message = 0;
  for (std::size_t r = 0; r < frames.size(); ++r) {
    add(decoder.series_key(frames[r].can_id), frames[r].data(), frames[r].timestamp_us);
    for (; next_message < reassembled.entries.size() && reassembled.entries[next_message].frame == r;
         ++next_message) {
      const auto& entry = reassembled.entries[next_message];
      add(message_keys[next_message], reassembled.payload(entry), entry.timestamp_us);
    }
  }
  if (table_frames != decoded) fail("decodes() and decode() disagree on how many frames decode");
  const tavrel::DecodedData decoded_table = std::move(builder).finish();
  // ---- end of the decoded table for the writers ----

  std::set<double> times;  // wide rows: frame times as the doubles timestamp_us / 1e6, equal ones merged
  std::uint64_t latest_us = 0;
  std::uint64_t earliest_us = ~std::uint64_t{0};
  std::size_t long_rows = 0;
  if (decoded_table.size() != series.size()) fail("a series lost its frames");
  for (std::size_t k = 0; k < decoded_table.size(); ++k) {
    const tavrel::MessageSeries& series_table = decoded_table[k];
    if (series_table.timestamps_us.empty()) fail("a message without decoded frames is in the table");
    if (series_table.timestamps_us.size() != series[k].frames) fail("a series has other frames than counted");
    if (series_table.name != series[k].name) fail("a series is out of table order");
    if (series_table.signals.size() != series_table.message->signals.size()) fail("a signal list is missing");
    for (const tavrel::SignalSeries& signal : series_table.signals) {
      if (signal.values.size() != series_table.timestamps_us.size())
        fail("a value list is out of step with its times");
      if (signal.labelled != (label_columns && !signal.signal->value_table.empty()))
        fail("a label list where there is no value table, or none where there is one");
      if (signal.labelled && signal.labels.size() != signal.values.size())
        fail("a label list is out of step with its values");
      for (std::size_t i = 0; signal.labelled && i < signal.values.size(); ++i) {
        if (std::holds_alternative<const std::string*>(signal.values[i])) fail("a label in place of a value");
        if (std::holds_alternative<std::monostate>(signal.values[i]) !=
            std::holds_alternative<std::monostate>(signal.labels[i]))
          fail("a label without its value, or a value without its label");
      }
      for (const auto& value : signal.values)
        long_rows += std::holds_alternative<std::monostate>(value) ? 0 : 1;
    }
    for (const std::uint64_t us : series_table.timestamps_us) {
      times.insert(static_cast<double>(us) / 1e6);
      latest_us = std::max(latest_us, us);
      earliest_us = std::min(earliest_us, us);
    }
    // A frame is decoded only when one of its signals has a value (or its message has none).
    for (std::size_t i = 0; i < series_table.timestamps_us.size() && !series_table.signals.empty(); ++i) {
      const bool any = std::any_of(
          series_table.signals.begin(), series_table.signals.end(),
          [i](const auto& signal) { return !std::holds_alternative<std::monostate>(signal.values[i]); });
      if (!any) fail("a frame without any value is in the table");
    }
  }

  // Labels may hold a line break, so rows are counted where no label is used.
  const std::string wide = (work_dir / "wide.csv").string();
  if (write_table("wide", [&] { tavrel::to_wide_csv(decoded_table, wide, datetime, console); })) {
    if (!labels_written && count_rows(read_all(wide)) != times.size() + 1) {
      fail("the wide table's rows differ from the distinct frame times");
    }
  }
  const std::string long_path = (work_dir / "long.csv").string();
  if (write_table("long", [&] { tavrel::to_long_csv(decoded_table, long_path, datetime, console); })) {
    if (!labels_written && count_rows(read_all(long_path)) != long_rows + 1) {
      fail("the long table's rows differ from the carried values");
    }
  }
  const std::string message_dir = (work_dir / "messages").string();
  write_table("message", [&] { tavrel::to_message_csv(decoded_table, message_dir, datetime, console); });

  // Held and resampled tables: the held wide table has the plain one's rows; the raster, with a
  // step that makes about a thousand rows, one row per multiple of the step.
  if ((options & 4) != 0 && !decoded_table.empty()) {
    tavrel::TableLayout layout;
    layout.hold = true;
    layout.label_columns = label_columns;
    if ((options & 16) != 0) layout.datetime_style = tavrel::DateTimeStyle::Iso;
    if (write_table("wide held",
                    [&] { tavrel::to_wide_csv(decoded_table, wide, datetime, console, layout); })) {
      if (!labels_written && count_rows(read_all(wide)) != times.size() + 1) {
        fail("the held wide table's rows differ from the distinct frame times");
      }
    }
    const std::uint64_t step = (latest_us - earliest_us) / 1000 + 1;
    layout.raster_us = step;
    if (write_table("wide raster",
                    [&] { tavrel::to_wide_csv(decoded_table, wide, datetime, console, layout); })) {
      if (!labels_written && count_rows(read_all(wide)) != latest_us / step - earliest_us / step + 2) {
        fail("the raster wide table's rows differ from the multiples of the step");
      }
    }
    write_table("message raster",
                [&] { tavrel::to_message_csv(decoded_table, message_dir, datetime, console, layout); });
  }
  return 0;
}
