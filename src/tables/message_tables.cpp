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

// With held values, frames before `rows_from_us` (before the window) only give a row's held
// values their start: rows are written for the frames from that time on.
void write_message_table(const MessageSeries& series, const std::string& path, bool datetime_format,
                         const TableLayout& layout, const OutputOptions& output, Progress& progress,
                         std::uint64_t rows_from_us) {
  CsvWriter out(path, output);
  TimeColumns time_columns(datetime_format, layout.datetime_style);
  {
    CsvRow header(out);
    time_columns.write_header(header);
    std::string name;
    for (const SignalSeries& signal : series.signals) {
      name = signal.signal->name;
      if (layout.units && !signal.signal->unit.empty())
        name.append(" [").append(signal.signal->unit).append("]");
      header.text(name);
      if (signal.labelled) header.text(signal.signal->name + LABEL_COLUMN_SUFFIX);
    }
    header.end();
  }
  const std::size_t n = series.signals.size();
  if (layout.raster_us) {
    HeldRows rows(std::span(&series, 1), layout.raster_us, rows_from_us);
    std::uint64_t taken = 0;
    while (rows.next()) {
      CsvRow row(out);
      time_columns.write(row, rows.time_us());
      for (std::size_t j = 0; j < n; ++j) {
        row.value(rows.value(0, j));
        if (series.signals[j].labelled) row.value(rows.label(0, j));
      }
      row.end();
      progress.advance(rows.frames_taken() - taken);
      taken = rows.frames_taken();
    }
  } else if (layout.hold) {
    // A row per frame as stored; a signal the frame does not carry shows the value of the latest
    // frame before it that did.
    std::vector<DecodedValue> held(n);
    std::vector<DecodedValue> held_labels(n);
    for (std::size_t i = 0; i < series.timestamps_us.size(); ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const SignalSeries& signal = series.signals[j];
        const DecodedValue value = signal.values[i];
        if (!std::holds_alternative<std::monostate>(value)) {
          held[j] = value;
          if (signal.labelled) held_labels[j] = signal.labels[i];
        }
      }
      if (series.timestamps_us[i] < rows_from_us) continue;
      progress.tick();
      CsvRow row(out);
      time_columns.write(row, series.timestamps_us[i]);
      for (std::size_t j = 0; j < n; ++j) {
        row.value(held[j]);
        if (series.signals[j].labelled) row.value(held_labels[j]);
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

MessageTablesWriter::MessageTablesWriter(std::span<const std::string_view> names,
                                         const std::string& output_dir, bool datetime_format,
                                         const TableLayout& layout, ProgressSink& progress,
                                         const OutputFileCheck& check, const OutputOptions& output,
                                         std::uint64_t frames, std::uint64_t rows_from_us)
    : output_dir_(output_dir),
      names_(names.begin(), names.end()),
      datetime_(datetime_format),
      layout_(layout),
      output_(output),
      rows_from_us_(rows_from_us) {
  // An empty text stands for the current directory, as it does on the command line.
  const fs::path dir = output_dir.empty() ? fs::path(".") : fs::path(output_dir);
  create_output_dir(output_dir.empty() ? std::string(".") : output_dir, dir);

  const std::string_view ending = compression_suffix(output.compression);
  file_names_ = message_file_names(names, ending.size());
  paths_.reserve(file_names_.size());
  for (const std::string& name : file_names_) paths_.push_back((dir / name).string() + std::string(ending));
  // Every file is looked at before the first is written: a refusal leaves nothing half done.
  if (check) {
    for (const std::string& path : paths_) check(path);
  }
  progress_.emplace(progress, Stage::MessageCsv, frames);
}

void MessageTablesWriter::add(const DecodedData& group) {
  for (const MessageSeries& series : group) {
    write_message_table(series, paths_[next_], datetime_, layout_, output_, *progress_, rows_from_us_);
    ++next_;
  }
}

void MessageTablesWriter::begin_series(const SeriesInfo& series, std::uint64_t first_us,
                                       std::uint64_t last_us) {
  out_.emplace(paths_[next_], output_);
  time_columns_.emplace(datetime_, layout_.datetime_style);
  CsvRow header(*out_);
  time_columns_->write_header(header);
  std::string name;
  labelled_.clear();
  for (const Signal& signal : series.message->signals) {
    name = signal.name;
    if (layout_.units && !signal.unit.empty()) name.append(" [").append(signal.unit).append("]");
    header.text(name);
    // A signal with a value table gets the column of its labels right after its values'.
    labelled_.push_back(layout_.label_columns && !signal.value_table.empty() ? 1 : 0);
    if (labelled_.back() != 0) header.text(signal.name + LABEL_COLUMN_SUFFIX);
  }
  header.end();
  held_.assign(series.message->signals.size(), DecodedValue());
  held_labels_.assign(series.message->signals.size(), DecodedValue());
  next_row_ = 0;
  first_row_us_ = raster_rows_ = 0;
  if (layout_.raster_us && series.frames > 0) {
    const std::uint64_t step = *layout_.raster_us;
    first_row_us_ = first_us / step * step;
    raster_rows_ = (last_us / step * step - first_row_us_) / step + 1;
  }
}

void MessageTablesWriter::write_held_row(std::uint64_t time_us) {
  CsvRow row(*out_);
  time_columns_->write(row, time_us);
  for (std::size_t j = 0; j < held_.size(); ++j) {
    row.value(held_[j]);
    if (labelled_[j] != 0) row.value(held_labels_[j]);
  }
  row.end();
}

void MessageTablesWriter::add(const TableFrame& frame) {
  const auto take = [this, &frame] {
    // A signal the frame does not carry keeps the value of the latest frame that did.
    for (std::size_t j = 0; j < held_.size(); ++j) {
      if (std::holds_alternative<std::monostate>(frame.values[j])) continue;
      held_[j] = frame.values[j];
      if (labelled_[j] != 0) held_labels_[j] = frame.labels[j];
    }
    if (!frame.before_window) progress_->tick();
  };
  if (layout_.raster_us) {
    const std::uint64_t step = *layout_.raster_us;
    while (next_row_ < raster_rows_ && first_row_us_ + next_row_ * step < frame.timestamp_us) {
      write_held_row(first_row_us_ + next_row_ * step);
      ++next_row_;
    }
    if (next_row_ < raster_rows_) take();
  } else if (layout_.hold) {
    take();
    if (!frame.before_window) write_held_row(frame.timestamp_us);
  } else if (!frame.before_window) {
    progress_->tick();
    CsvRow row(*out_);
    time_columns_->write(row, frame.timestamp_us);
    for (std::size_t j = 0; j < frame.values.size(); ++j) {
      row.value(frame.values[j]);
      if (labelled_[j] != 0) row.value(frame.labels[j]);
    }
    row.end();
  }
}

void MessageTablesWriter::end_series() {
  if (layout_.raster_us) {
    for (; next_row_ < raster_rows_; ++next_row_)
      write_held_row(first_row_us_ + next_row_ * *layout_.raster_us);
  }
  out_->close();
  out_.reset();
  ++next_;
}

void MessageTablesWriter::finish(ReportSink& report) {
  progress_->finish();
  report.message_tables_written(output_dir_, paths_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (file_names_[i] != plain_file_name(names_[i])) report.message_file_renamed(names_[i], file_names_[i]);
  }
}

void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, ProgressSink& progress_sink) {
  to_message_csv(decoded_data, output_dir, datetime_format, report, TableLayout{}, progress_sink);
}

void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, const TableLayout& layout, ProgressSink& progress_sink,
                    const OutputFileCheck& check, const OutputOptions& output) {
  std::vector<std::string_view> names;
  names.reserve(decoded_data.size());
  std::uint64_t frames = 0;
  for (const MessageSeries& series : decoded_data) {
    names.emplace_back(series.name);
    frames += series.timestamps_us.size();
  }
  MessageTablesWriter writer(names, output_dir, datetime_format, layout, progress_sink, check, output,
                             frames);
  writer.add(decoded_data);
  writer.finish(report);
}

}  // namespace tavrel
