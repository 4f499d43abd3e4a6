// The decoded tables' writers through the one interface the conversion writes them with
// (TableWriter): frames of the end-to-end benchmark's database, decoded once beforehand, handed to the
// wide, long and per-message writers in the order each asks for (BM_*TableWriter, BM_MessageTablesWriter).
// Beside them, micro benchmarks of the CSV primitives every writer is built from: the Value cell, the
// Timestamp and DateTime cells, and the buffered CSV writer. Single-file tables go to /dev/null, so
// the disk plays no part; the per-message tables need a folder, in the temporary folder.
// Run: build/bench/tables_bench [--benchmark_filter=Writer]
//
// Inputs are fixed tables of realistic values, cycled through so that the branch predictor does
// not learn a single value. The primitives' figures depend on what else the binary holds: with the
// writers linked in, as in the program, link-time optimisation keeps CsvRow::end(), CsvRow::plain()
// and the value cell out of line in the rows formed here too, as it does in tavrel2csv.

#include <benchmark/benchmark.h>
#include <unistd.h>  // getpid

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv/cells.h"
#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/local_time.h"
#include "dbc/dbc.h"
#include "decode/decode_plan.h"
#include "decode/decoded_data.h"
#include "decode/frame_decoder.h"
#include "decode/message_matcher.h"
#include "framelog/can_message.h"
#include "io/progress.h"
#include "io/report.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/table_writer.h"
#include "tables/wide_table.h"

namespace {

using namespace tavrel;

constexpr std::uint64_t START_US = 1'772'352'000ull * 1'000'000;  // 2026-03-01 08:00:00 UTC

/// Scaled signal values as a vehicle database gives them: factors like 0.1, 0.01, 0.0625 and
/// 0.03125, offsets, a few whole numbers held as reals, and the rare exponent-form extremes.
const std::vector<double>& real_values() {
  static const std::vector<double> values = [] {
    std::vector<double> v;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    // Physical values as decoding gives them: raw × factor + offset correctly rounded, i.e.
    // (raw × F + O) / 10^d with factor F / 10^d and offset O / 10^d.
    struct Scaling {
      std::int64_t factor;
      std::int64_t offset;
      double divisor;
    };
    const Scaling scalings[] = {{1, 0, 1e1},     {1, 0, 1e2}, {625, 0, 1e4},  {3125, 0, 1e5},
                                {5, -1000, 1e1}, {1, 0, 1e3}, {5, -150, 1e2}, {25, -32768, 1e2}};
    for (int i = 0; i < 4096; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const Scaling& s = scalings[x % 8];
      const auto raw = static_cast<std::int64_t>((x >> 8) % 65536);
      v.push_back(static_cast<double>(raw * s.factor + s.offset) / s.divisor);
    }
    v[17] = 2000.0;
    v[33] = 1e-05;
    v[65] = 1.5e+16;
    v[129] = -0.0;
    return v;
  }();
  return values;
}

/// A long table's value column: mostly integers, a third reals, some labels.
const std::vector<DecodedValue>& mixed_values() {
  static const std::string labels[] = {"Off", "On", "Not Available", "Error, check sensor"};
  static const std::vector<DecodedValue> values = [] {
    std::vector<DecodedValue> v;
    const auto& reals = real_values();
    for (std::size_t i = 0; i < reals.size(); ++i) {
      switch (i % 6) {
        case 0:
        case 1:
        case 2:
          v.emplace_back(static_cast<std::int64_t>(i * 37 % 4096) - 100);
          break;
        case 3:
        case 4:
          v.emplace_back(reals[i]);
          break;
        default:
          v.emplace_back(&labels[i / 6 % 4]);
          break;
      }
    }
    return v;
  }();
  return values;
}

/// Bytes a CsvWriter produces for `fill`, measured once through a temporary file.
template <class Fill>
std::int64_t bytes_written_by(Fill fill) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tables_bench_" + std::to_string(::getpid()) + ".csv");
  {
    CsvWriter out(path.string());
    fill(out);
    out.close();
  }
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
  return size;
}

void BM_FormatReal(benchmark::State& state) {
  const auto& values = real_values();
  char buffer[tavrel::MAX_CELL_CHARS];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrel::format_real(buffer, values[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatReal);

void BM_WriteValueMixed(benchmark::State& state) {
  const auto& values = mixed_values();
  CsvWriter out("/dev/null");
  tavrel::CsvRow row(out);
  std::size_t i = 0;
  for (auto _ : state) {
    row.value(values[i++ & 4095]);
    if ((i & 15) == 0) row.end();
  }
  row.end();
  out.close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteValueMixed);

void BM_FormatTimestamp(benchmark::State& state) {
  char buffer[tavrel::MAX_CELL_CHARS];
  std::uint64_t t = START_US;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrel::format_timestamp(buffer, t));
    benchmark::ClobberMemory();
    t += 127;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatTimestamp);

/// Frames 127 µs apart, as on a busy bus: most cells fall in a second already converted.
void BM_DateTimeCellBusyBus(benchmark::State& state) {
  tavrel::LocalTimeFormatter local;
  std::uint64_t t = START_US;
  for (auto _ : state) {
    benchmark::DoNotOptimize(local.datetime_cell(t).data());
    t += 127;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateTimeCellBusyBus);

/// Every cell in a new second: the cost of one local-time conversion.
void BM_DateTimeCellEverySecond(benchmark::State& state) {
  tavrel::LocalTimeFormatter local;
  std::uint64_t t = START_US;
  for (auto _ : state) {
    benchmark::DoNotOptimize(local.datetime_cell(t).data());
    t += 1'000'127;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateTimeCellEverySecond);

/// One long-table row: Timestamp, DateTime, message, signal, value.
void long_row(CsvWriter& out, tavrel::LocalTimeFormatter& local, std::uint64_t t, const DecodedValue& value) {
  tavrel::CsvRow row(out);
  row.timestamp(t);
  row.plain(local.datetime_cell(t));
  row.text("ObjectDetection_Front_17");
  row.text("ObjRelLongVelocity");
  row.value(value);
  row.end();
}

void BM_CsvWriterLongRows(benchmark::State& state) {
  const auto& values = mixed_values();
  tavrel::LocalTimeFormatter local;
  const std::int64_t bytes = bytes_written_by([&](CsvWriter& out) {
    for (std::size_t i = 0; i < 4096; ++i) long_row(out, local, START_US + 127 * i, values[i]);
  });
  CsvWriter out("/dev/null");
  std::size_t i = 0;
  for (auto _ : state) {
    long_row(out, local, START_US + 127 * (i & 4095), values[i & 4095]);
    ++i;
  }
  out.close();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * bytes / 4096);
}
BENCHMARK(BM_CsvWriterLongRows);

/// One wide-table row of a vehicle database (arg: columns) in which one message of 10 signals
/// has a value and every other cell is empty, as when every frame has its own time.
void wide_row(CsvWriter& out, tavrel::LocalTimeFormatter& local, std::uint64_t t, std::size_t columns,
              std::size_t filled_at) {
  tavrel::CsvRow row(out);
  row.timestamp(t);
  row.plain(local.datetime_cell(t));
  row.empty_cells(filled_at);
  const auto& values = mixed_values();
  for (std::size_t k = 0; k < 10; ++k) row.value(values[(filled_at + k) & 4095]);
  row.empty_cells(columns - filled_at - 10);
  row.end();
}

void BM_CsvWriterWideRows(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  tavrel::LocalTimeFormatter local;
  const std::int64_t bytes = bytes_written_by([&](CsvWriter& out) {
    for (std::size_t i = 0; i < 64; ++i)
      wide_row(out, local, START_US + 127 * i, columns, i * 37 % (columns - 10));
  });
  CsvWriter out("/dev/null");
  std::size_t i = 0;
  for (auto _ : state) {
    wide_row(out, local, START_US + 127 * (i & 63), columns, (i & 63) * 37 % (columns - 10));
    ++i;
  }
  out.close();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * bytes / 64);
}
BENCHMARK(BM_CsvWriterWideRows)->Arg(100)->Arg(2720);

/// Frames of the end-to-end benchmark's database (bench/run_bench.sh) as a conversion hands them to a
/// table writer: random 8-byte frames of every message whose signals lie within 8 bytes, 127 µs
/// apart (fixed seed), each given its series and decoded by FrameDecoder (labels in place of values)
/// once, beforehand.
class DecodedLog {
 public:
  static constexpr std::size_t FRAMES = 10'000;

  /// The one log, made on first use.
  static const DecodedLog& get() {
    static const DecodedLog log;
    return log;
  }
  DecodedLog(const DecodedLog&) = delete;
  DecodedLog& operator=(const DecodedLog&) = delete;

  const TableSeries& contents() const { return contents_; }
  /// In time order, as a writer of Order::Time takes them.
  std::span<const TableFrame> frames() const { return frames_; }
  /// The frames of the series at `position`, by their place in frames().
  std::span<const std::size_t> of_series(std::size_t position) const { return by_series_[position]; }

 private:
  DecodedLog()
      : db_(load_dbc(std::string(TAVREL2CSV_SHARED_DIR) + "/bench/cadillac_ct6_object.dbc")),
        matcher_(db_, false) {
    std::vector<const Message*> usable;
    for (const Message& m : db_.messages()) {
      bool fits = !m.signals.empty();
      for (const SignalPlan& s : plan_message(m).signals) fits = fits && s.bytes_needed <= 8;
      if (fits) usable.push_back(&m);
    }
    FrameDecoder decoder(db_, matcher_, nullptr, true);
    struct Decoded {
      std::uint64_t timestamp_us;
      std::uint32_t key;
      std::size_t offset;
      std::size_t count;
    };
    std::vector<Decoded> decoded;
    std::vector<SeriesCounts> counts;
    std::vector<DecodedValue> frame_values(decoder.most_signals());
    std::mt19937_64 random(1234);
    for (std::size_t i = 0; i < FRAMES; ++i) {
      CANMessage frame;
      frame.timestamp_us = START_US + 127 * i;
      frame.can_id = usable[random() % usable.size()]->frame_id;
      frame.dlc = 8;
      const std::uint64_t bits = random();
      for (std::size_t k = 0; k < 8; ++k) frame.payload[k] = static_cast<std::uint8_t>(bits >> (8 * k));
      const std::uint32_t key = decoder.series_key(frame.can_id);
      if (key == FrameDecoder::NONE) continue;
      const std::size_t n = decoder.signal_count(key);
      if (!decoder.decode(key, frame.data(), {frame_values.data(), n})) continue;
      decoded.push_back({frame.timestamp_us, key, values_.size(), n});
      values_.insert(values_.end(), frame_values.begin(),
                     frame_values.begin() + static_cast<std::ptrdiff_t>(n));
      if (key >= counts.size()) counts.resize(decoder.key_count());
      counts[key].add(frame.timestamp_us, false);
    }
    series_ = decoder.series(counts);
    std::vector<std::uint32_t> position(decoder.key_count(), FrameDecoder::NONE);
    for (std::size_t k = 0; k < series_.size(); ++k) position[series_[k].key] = static_cast<std::uint32_t>(k);
    by_series_.resize(series_.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      const Decoded& d = decoded[i];
      frames_.push_back(
          {d.timestamp_us, 2 * i, position[d.key], false, {values_.data() + d.offset, d.count}});
      by_series_[position[d.key]].push_back(i);
    }
    contents_.series = series_;
    contents_.frames = frames_.size();
    contents_.first_us = frames_.front().timestamp_us;
    contents_.last_us = frames_.back().timestamp_us;
  }

  Database db_;
  MessageMatcher matcher_;
  std::vector<DecodedValue> values_;
  std::vector<SeriesInfo> series_;
  std::vector<TableFrame> frames_;
  std::vector<std::vector<std::size_t>> by_series_;
  TableSeries contents_;
};

/// A report nobody reads.
class NoReport final : public tavrel::ReportSink {
 public:
  void log_read(const std::string&, std::uint64_t, std::uint64_t) override {}
  void frames_decoded(std::uint64_t, std::uint64_t) override {}
  void table_written(tavrel::Stage, const std::string&, std::uint64_t, std::uint64_t) override {}
  void message_tables_written(const std::string&, std::uint64_t) override {}
  void message_file_renamed(std::string_view, std::string_view) override {}
};

/// Writes `log` through `writer` as write_table hands frames over: all in time order, or series by
/// series and part by part, each frame carrying its part's values.
void write(TableWriter& writer, const DecodedLog& log) {
  NoReport report;
  writer.begin(log.contents());
  if (writer.order() == TableWriter::Order::Time) {
    for (const TableFrame& frame : log.frames()) writer.add(frame);
  } else {
    for (std::size_t s = 0; s < log.contents().series.size(); ++s) {
      for (const SignalRange part : writer.parts(s)) {
        writer.begin_series(s, part);
        std::uint64_t index = 0;
        for (const std::size_t i : log.of_series(s)) {
          TableFrame frame = log.frames()[i];
          frame.index = index++;
          frame.values = frame.values.subspan(part.from, part.to - part.from);
          writer.add(frame);
        }
        writer.end_series();
      }
    }
  }
  writer.finish(report);
}

/// The bytes of a file, or of the files in a folder.
std::int64_t size_of(const std::filesystem::path& path) {
  if (!std::filesystem::is_directory(path))
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::int64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    bytes += static_cast<std::int64_t>(entry.file_size());
  return bytes;
}

enum class Table { Wide, Long, Message };

std::unique_ptr<TableWriter> make_writer(Table table, const std::string& path, const TableOptions& options) {
  switch (table) {
    case Table::Wide:
      return std::make_unique<WideTableWriter>(path, options);
    case Table::Long:
      return std::make_unique<LongTableWriter>(path, options);
    case Table::Message:
      break;
  }
  return std::make_unique<MessageTablesWriter>(path, options);
}

/// Writes the decoded log's table `table` as `options` lay it out, to /dev/null (a folder in the
/// temporary folder for the per-message tables, written over on each run), after once to a file to
/// learn its size.
void run_writer(benchmark::State& state, Table table, const TableOptions& options) {
  const DecodedLog& log = DecodedLog::get();
  const std::filesystem::path sized =
      std::filesystem::temp_directory_path() / ("tables_bench_" + std::to_string(::getpid()) + "_table");
  {
    const std::unique_ptr<TableWriter> writer = make_writer(table, sized.string(), options);
    write(*writer, log);
  }
  const std::int64_t bytes = size_of(sized);
  const std::string output = table == Table::Message ? sized.string() : "/dev/null";
  if (table != Table::Message) std::filesystem::remove(sized);
  for (auto _ : state) {
    const std::unique_ptr<TableWriter> writer = make_writer(table, output, options);
    write(*writer, log);
  }
  if (table == Table::Message) std::filesystem::remove_all(sized);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(log.frames().size()),
                         benchmark::Counter::kIsRate);
}

/// The wide table: a row per frame time, cells only where a frame is (plain), each cell its signal's
/// latest value (--hold), or a row every millisecond (--raster 1ms).
void BM_WideTableWriter(benchmark::State& state, std::string_view layout) {
  TableOptions options;
  options.layout.hold = layout == "hold";
  if (layout == "raster") options.layout.raster_us = 1000;
  run_writer(state, Table::Wide, options);
}
BENCHMARK_CAPTURE(BM_WideTableWriter, plain, std::string_view("plain"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideTableWriter, hold, std::string_view("hold"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideTableWriter, raster_1ms, std::string_view("raster"))->Unit(benchmark::kMillisecond);

/// The long table: a row per decoded value.
void BM_LongTableWriter(benchmark::State& state) { run_writer(state, Table::Long, TableOptions{}); }
BENCHMARK(BM_LongTableWriter)->Unit(benchmark::kMillisecond);

/// The per-message tables: a file per series, a row per frame.
void BM_MessageTablesWriter(benchmark::State& state) { run_writer(state, Table::Message, TableOptions{}); }
BENCHMARK(BM_MessageTablesWriter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
