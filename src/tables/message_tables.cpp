#include "tables/message_tables.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "csv/cells.h"
#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/time_columns.h"
#include "io/progress.h"
#include "output/file_name.h"
#include "tables/frame_values.h"
#include "tables/held_rows.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXTENSION = ".csv";

// The message name with everything a file name must not hold replaced: separators would point
// into (possibly missing) subdirectories, control characters cut names (NUL) or garble listings,
// and "." and ".." (or nothing) would name the directory itself or a hidden file.
std::string safe_base(std::string_view message_name) {
  if (message_name.empty() || message_name == "." || message_name == "..") return "_";
  std::string base(message_name);
  for (char& c : base) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return base;
}

// FNV-1a: a stable 32-bit digest of the whole name, so names cut to one length stay apart.
std::string digest_suffix(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // In lower case, as file names of earlier versions have it.
  std::string text = format_hex(hash, 8);
  for (char& c : text) c = c >= 'A' ? static_cast<char>(c - 'A' + 'a') : c;
  return "~" + text;
}

// `base` + `suffix` + ".csv", `base` cut (never inside a UTF-8 character) so the name fits with
// `appended` more bytes after it.
std::string fitted_name(std::string_view base, std::string_view suffix, std::size_t appended) {
  return fit_file_name(base, std::string(suffix) + std::string(EXTENSION), appended);
}

// The name as the documented rule alone gives it: separators replaced, ".csv" added.
std::string plain_file_name(std::string_view message_name) {
  std::string name(message_name);
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  return name + std::string(EXTENSION);
}

void create_output_dir(const std::string& output_dir, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) throw std::system_error(ec, "cannot create directory " + output_dir);
}

void write_message_table(const MessageSeries& series, const std::string& path, bool datetime_format,
                         const TableLayout& layout, const OutputOptions& output, Progress& progress) {
  CsvWriter out(path, output);
  TimeColumns time_columns(datetime_format);
  {
    CsvRow header(out);
    time_columns.write_header(header);
    std::string name;
    for (const SignalSeries& signal : series.signals) {
      name = signal.signal->name;
      if (layout.units && !signal.signal->unit.empty())
        name.append(" [").append(signal.signal->unit).append("]");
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

std::vector<std::string> message_file_names(std::span<const std::string_view> names, std::size_t appended) {
  std::vector<std::string> files;
  files.reserve(names.size());
  std::unordered_set<std::string> taken;
  for (const std::string_view name : names) {
    const std::string base = safe_base(name);
    const auto make = [&](const std::string& extra) {
      if (base.size() + extra.size() + EXTENSION.size() + appended <= MAX_FILE_NAME) {
        return base + extra + std::string(EXTENSION);
      }
      return fitted_name(base, digest_suffix(name) + extra, appended);
    };
    std::string file = make("");
    for (unsigned n = 2; taken.contains(file); ++n) file = make("~" + std::to_string(n));
    taken.insert(file);
    files.push_back(std::move(file));
  }
  return files;
}

void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, ProgressSink& progress_sink) {
  to_message_csv(decoded_data, output_dir, datetime_format, report, TableLayout{}, progress_sink);
}

void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, const TableLayout& layout, ProgressSink& progress_sink,
                    const OutputFileCheck& check, const OutputOptions& output) {
  // An empty text stands for the current directory, as it does on the command line.
  const fs::path dir = output_dir.empty() ? fs::path(".") : fs::path(output_dir);
  create_output_dir(output_dir.empty() ? std::string(".") : output_dir, dir);

  std::vector<std::string_view> names;
  names.reserve(decoded_data.size());
  for (const MessageSeries& series : decoded_data) names.emplace_back(series.name);
  const std::string_view ending = compression_suffix(output.compression);
  const std::vector<std::string> file_names = message_file_names(names, ending.size());
  std::vector<std::string> paths;
  paths.reserve(file_names.size());
  for (const std::string& name : file_names) {
    paths.push_back((dir / name).string() + std::string(ending));
  }
  // Every file is looked at before the first is written: a refusal leaves nothing half done.
  if (check) {
    for (const std::string& path : paths) check(path);
  }

  std::uint64_t frames = 0;
  for (const MessageSeries& series : decoded_data) frames += series.timestamps_us.size();
  Progress progress(progress_sink, Stage::MessageCsv, frames);
  for (std::size_t i = 0; i < decoded_data.size(); ++i) {
    write_message_table(decoded_data[i], paths[i], datetime_format, layout, output, progress);
  }
  progress.finish();

  report.message_tables_written(output_dir, paths.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (file_names[i] != plain_file_name(names[i])) report.message_file_renamed(names[i], file_names[i]);
  }
}

}  // namespace tavrel
