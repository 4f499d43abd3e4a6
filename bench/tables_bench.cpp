// Benchmarks of the decoded tables' writers through the interface the conversion calls
// (TableWriter: begin, add frame by frame, finish), and micro benchmarks of the CSV primitives they
// are built from: the Value cell, the Timestamp and DateTime cells, and the buffered CSV writer. Rows
// go to /dev/null (the per-message tables to a temporary folder), so the disk plays little part.
// Run: build/bench/tables_bench [--benchmark_filter=Table]
//
// Inputs are fixed tables of realistic values, cycled through so that the branch predictor does
// not learn a single value.

#include <benchmark/benchmark.h>
#include <unistd.h>  // getpid

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv/cells.h"
#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/local_time.h"
#include "dbc/dbc.h"
#include "decode/decoded_data.h"
#include "decode/frame_decoder.h"
#include "io/report.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/table_writer.h"
#include "tables/wide_table.h"

namespace {

using tavrel::CsvWriter;
using tavrel::DecodedValue;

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

/// Frames 127 µs apart through one formatter, as a table writes its Timestamp cells.
void BM_FormatTimestamp(benchmark::State& state) {
  char buffer[tavrel::MAX_CELL_CHARS];
  tavrel::TimestampFormatter timestamps;
  std::uint64_t t = START_US;
  for (auto _ : state) {
    benchmark::DoNotOptimize(timestamps.format(buffer, t));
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

// The decoded tables' writers.

class NoReport final : public tavrel::ReportSink {
 public:
  void log_read(const std::string&, std::uint64_t, std::uint64_t) override {}
  void frames_decoded(std::uint64_t, std::uint64_t) override {}
  void table_written(tavrel::Stage, const std::string&, std::uint64_t, std::uint64_t) override {}
  void message_tables_written(const std::string&, std::uint64_t) override {}
  void message_file_renamed(std::string_view, std::string_view) override {}
};

constexpr std::size_t MESSAGES = 20;
constexpr std::size_t SIGNALS = 10;
constexpr std::size_t TABLE_FRAMES = 16384;  // frames of one table, written whole per iteration
constexpr std::uint64_t FRAME_GAP_US = 127;

/// MESSAGES messages of SIGNALS signals each, with units.
const tavrel::Database& writer_database() {
  static const tavrel::Database db = [] {
    std::string text = "VERSION \"\"\n\nBU_: ECU\n";
    for (std::size_t m = 0; m < MESSAGES; ++m) {
      text += "\nBO_ " + std::to_string(100 + m) + " Message_" + std::to_string(m) + ": 8 ECU\n";
      for (std::size_t j = 0; j < SIGNALS; ++j) {
        text += " SG_ Signal_" + std::to_string(j) + " : " + std::to_string(j * 6) +
                "|6@1+ (0.5,0) [0|31.5] \"km/h\" ECU\n";
      }
    }
    return tavrel::parse_dbc(text, "bench.dbc");
  }();
  return db;
}

/// TABLE_FRAMES frames FRAME_GAP_US apart, of the messages in turn; out of time order, each pair of
/// frames of one message is swapped.
class WriterTable {
 public:
  explicit WriterTable(bool time_ordered) : time_ordered_(time_ordered) {
    const auto& messages = writer_database().messages();
    for (std::size_t m = 0; m < messages.size(); ++m) {
      tavrel::SeriesInfo& s = series_.emplace_back();
      s.message = &messages[m];
      s.name = messages[m].name;
      s.key = static_cast<std::uint32_t>(m);
      s.frames = TABLE_FRAMES / MESSAGES + (m < TABLE_FRAMES % MESSAGES ? 1 : 0);
      s.first_us = START_US + FRAME_GAP_US * m;
      s.last_us = s.first_us + FRAME_GAP_US * MESSAGES * (s.frames - 1);
    }
    contents_.series = series_;
    contents_.frames = TABLE_FRAMES;
    contents_.first_us = START_US;
    contents_.last_us = START_US + FRAME_GAP_US * (TABLE_FRAMES - 1);
    contents_.time_ordered = time_ordered;
  }

  /// Writes the whole table through `writer`, the frames in the order it asks for.
  void write(tavrel::TableWriter& writer) const {
    writer.begin(contents_);
    if (writer.order() == tavrel::TableWriter::Order::Time) {
      for (std::size_t i = 0; i < TABLE_FRAMES; ++i) writer.add(frame(i));
    } else {
      for (std::size_t k = 0; k < series_.size(); ++k) {
        for (const tavrel::SignalRange part : writer.parts(k)) {
          writer.begin_series(k, part);
          for (std::size_t i = k; i < TABLE_FRAMES; i += MESSAGES) writer.add(frame(i));
          writer.end_series();
        }
      }
    }
    NoReport report;
    writer.finish(report);
  }

 private:
  tavrel::TableFrame frame(std::size_t i) const {
    // Out of order: each pair of a message's frames swap their times.
    const std::size_t swapped = (i / MESSAGES ^ 1) * MESSAGES + i % MESSAGES;
    const std::size_t at = time_ordered_ || swapped >= TABLE_FRAMES ? i : swapped;
    const std::span<const DecodedValue> values(mixed_values().data() + i * SIGNALS % (4096 - SIGNALS),
                                               SIGNALS);
    return {START_US + FRAME_GAP_US * at, i, static_cast<std::uint32_t>(i % MESSAGES), false, values};
  }

  bool time_ordered_;
  std::vector<tavrel::SeriesInfo> series_;
  tavrel::TableSeries contents_;
};

enum class Writer { Wide, Long, Message };

/// Writes a whole table per iteration through the writer `kind` with `layout`; items are frames.
void run_writer(benchmark::State& state, Writer kind, const tavrel::TableLayout& layout, bool time_ordered) {
  const WriterTable table(time_ordered);
  tavrel::TableOptions options;
  options.layout = layout;
  const auto dir =
      std::filesystem::temp_directory_path() / ("tables_bench_" + std::to_string(::getpid()) + "_tables");
  for (auto _ : state) {
    std::unique_ptr<tavrel::TableWriter> writer;
    switch (kind) {
      case Writer::Wide:
        writer = std::make_unique<tavrel::WideTableWriter>("/dev/null", options);
        break;
      case Writer::Long:
        writer = std::make_unique<tavrel::LongTableWriter>("/dev/null", options);
        break;
      case Writer::Message:
        writer = std::make_unique<tavrel::MessageTablesWriter>(dir.string(), options);
        break;
    }
    table.write(*writer);
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(TABLE_FRAMES));
}

tavrel::TableLayout held_layout() {
  tavrel::TableLayout layout;
  layout.hold = true;
  return layout;
}

/// A row every 10 ms: one for about 79 frames.
tavrel::TableLayout raster_layout() {
  tavrel::TableLayout layout;
  layout.raster_us = 10'000;
  return layout;
}

void BM_WideTable(benchmark::State& state) { run_writer(state, Writer::Wide, {}, true); }
BENCHMARK(BM_WideTable);
void BM_WideTableHeld(benchmark::State& state) { run_writer(state, Writer::Wide, held_layout(), true); }
BENCHMARK(BM_WideTableHeld);
void BM_WideTableRaster(benchmark::State& state) { run_writer(state, Writer::Wide, raster_layout(), true); }
BENCHMARK(BM_WideTableRaster);
void BM_LongTable(benchmark::State& state) { run_writer(state, Writer::Long, {}, true); }
BENCHMARK(BM_LongTable);
void BM_MessageTables(benchmark::State& state) { run_writer(state, Writer::Message, {}, true); }
BENCHMARK(BM_MessageTables);
void BM_MessageTablesRaster(benchmark::State& state) {
  run_writer(state, Writer::Message, raster_layout(), true);
}
BENCHMARK(BM_MessageTablesRaster);
/// On a raster of frames out of time order, the per-message writer holds and orders each series.
void BM_MessageTablesRasterOutOfOrder(benchmark::State& state) {
  run_writer(state, Writer::Message, raster_layout(), false);
}
BENCHMARK(BM_MessageTablesRasterOutOfOrder);

}  // namespace

BENCHMARK_MAIN();
