// Micro benchmarks of the CSV primitives every table writer is built from: the Value cell, the
// Timestamp and DateTime cells, and the buffered CSV writer (rows to /dev/null, so the disk plays
// no part). Run: build/bench/tables_bench [--benchmark_filter=Value]
//
// Inputs are fixed tables of realistic values, cycled through so that the branch predictor does
// not learn a single value.

#include <benchmark/benchmark.h>
#include <unistd.h>  // getpid

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "csv/cells.h"
#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/local_time.h"
#include "decode/decoded_data.h"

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
    const Scaling scalings[] = {{1, 0, 1e1},         {1, 0, 1e2},   {625, 0, 1e4},   {3125, 0, 1e5},
                                {5, -1000, 1e1},     {1, 0, 1e3},   {5, -150, 1e2},  {25, -32768, 1e2}};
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

}  // namespace

BENCHMARK_MAIN();
