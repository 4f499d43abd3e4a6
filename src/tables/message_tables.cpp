#include "tables/message_tables.h"

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/time_columns.h"
#include "io/progress.h"
#include "tables/frame_values.h"
#include "tables/held_rows.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

// A message name as a file name: separators would point into (possibly missing) subdirectories.
std::string file_name_of(const std::string& message_name, Compression compression) {
  std::string name = message_name;
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  return name + ".csv" + std::string(compression_suffix(compression));
}

void create_output_dir(const std::string& output_dir, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) throw std::system_error(ec, "cannot create directory " + output_dir);
}

void write_message_table(const MessageSeries& series, const std::string& path, bool datetime_format,
                         const TableLayout& layout, unsigned threads, Progress& progress) {
  CsvWriter out(path, threads);
  TimeColumns time_columns(path, datetime_format);
  {
    CsvRow header(out);
    time_columns.write_header(header);
    std::string name;
    for (const SignalSeries& signal : series.signals) {
      name = signal.signal->name;
      if (layout.units && !signal.signal->unit.empty()) name.append(" [").append(signal.signal->unit).append("]");
      header.text(name);
    }
    header.end();
  }
  const std::size_t n = series.signals.size();
  if (layout.raster_us) {
    HeldRows rows(std::span(&series, 1), layout.raster_us);
    std::uint64_t taken = 0;
    while (rows.next()) {
      CsvRow row(out);
      time_columns.write(row, rows.time_us());
      for (std::size_t j = 0; j < n; ++j) row.value(rows.value(0, j));
      row.end();
      progress.advance(rows.frames_taken() - taken);
      taken = rows.frames_taken();
    }
  } else if (layout.hold) {
    // A row per frame as stored; a signal the frame does not carry shows the value of the latest
    // frame before it that did.
    std::vector<DecodedValue> held(n);
    for (std::size_t i = 0; i < series.timestamps_us.size(); ++i) {
      progress.tick();
      CsvRow row(out);
      time_columns.write(row, series.timestamps_us[i]);
      for (std::size_t j = 0; j < n; ++j) {
        const DecodedValue value = series.signals[j].values[i];
        if (!std::holds_alternative<std::monostate>(value)) held[j] = value;
        row.value(held[j]);
      }
      row.end();
    }
  } else {
    for (std::size_t i = 0; i < series.timestamps_us.size(); ++i) {
      progress.tick();
      CsvRow row(out);
      time_columns.write(row, series.timestamps_us[i]);
      write_frame_values(row, series.signals, i);
      row.end();
    }
  }
  out.close();
}

}  // namespace

void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    std::ostream& report, ProgressSink& progress_sink) {
  to_message_csv(decoded_data, output_dir, datetime_format, report, TableLayout{}, progress_sink);
}

void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    std::ostream& report, const TableLayout& layout, ProgressSink& progress_sink,
                    const OutputOptions& output) {
  // An empty text stands for the current directory, as it does on the command line.
  const fs::path dir = output_dir.empty() ? fs::path(".") : fs::path(output_dir);
  create_output_dir(output_dir.empty() ? std::string(".") : output_dir, dir);

  std::uint64_t frames = 0;
  for (const MessageSeries& series : decoded_data) frames += series.timestamps_us.size();
  Progress progress(progress_sink, "메시지별 CSV", frames);
  std::size_t files = 0;
  for (const MessageSeries& series : decoded_data) {
    write_message_table(series, (dir / file_name_of(series.message->name, output.compression)).string(),
                        datetime_format, layout, output.threads, progress);
    ++files;
  }
  progress.finish();

  report << "✓ 메시지별 CSV 생성 완료: " << output_dir << '\n' << "  - 파일 수: " << files << '\n';
}

}  // namespace tavrel
