#include "tables/long_table.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "csv/cells.h"
#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/time_columns.h"
#include "io/progress.h"

namespace tavrel {

// The time cells of one message's frames, formatted once and reused by every signal's rows
// (rows run signal by signal, so without this each frame's times would be formatted once per
// signal). Each frame's text is its time cells, "1.500000,2026-03-01 08:00:01.500", all end to
// end in one buffer that is reused from message to message.
class FrameTimeTexts {
 public:
  void format(const MessageSeries& series, TimeColumns& time_columns) {
    text_.clear();
    frames_.clear();
    frames_.reserve(series.timestamps_us.size());
    TimestampFormatter timestamps;
    char timestamp[MAX_CELL_CHARS];
    for (const std::uint64_t us : series.timestamps_us) {
      Frame& frame = frames_.emplace_back();
      frame.begin = text_.size();
      cells_.clear();
      cells_.plain(std::string_view(timestamp, timestamps.format(timestamp, us)));
      if (time_columns.datetime()) cells_.plain(time_columns.datetime_cell(us));  // empty without a date
      text_.append(cells_.view());
      frame.end = text_.size();
    }
  }

  /// The frame's time cells.
  std::string_view cells(std::size_t frame) const {
    return std::string_view(text_).substr(frames_[frame].begin, frames_[frame].end - frames_[frame].begin);
  }

 private:
  struct Frame {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  CsvCells cells_;  // one frame's, before they join text_
  std::string text_;
  std::vector<Frame> frames_;
};

LongTableWriter::LongTableWriter(const std::string& output_path, bool datetime_format,
                                 const TableLayout& layout, ProgressSink& progress,
                                 const OutputOptions& output, std::uint64_t values)
    : path_(output_path),
      out_(output_path, output),
      time_columns_(datetime_format, layout.datetime_style),
      units_(layout.units),
      label_column_(layout.label_columns) {
  CsvRow header(out_);
  time_columns_.write_header(header);
  header.plain("Message");
  header.plain("Signal");
  header.plain("Value");
  if (label_column_) header.plain("Label");
  if (units_) header.plain("Unit");
  header.end();
  progress_.emplace(progress, Stage::LongCsv, values);
}

LongTableWriter::~LongTableWriter() = default;

void LongTableWriter::add(const DecodedData& group, bool same_times) {
  if (!times_) times_ = std::make_unique<FrameTimeTexts>();
  FrameTimeTexts& times = *times_;
  CsvCells names;
  CsvCells unit;
  for (const MessageSeries& series : group) {
    if (series.signals.empty()) continue;
    if (!same_times) times.format(series, time_columns_);
    const std::string& message_name = series.name;
    for (const SignalSeries& signal : series.signals) {
      // The two name cells, quoted where needed, are the same on every row of the signal.
      names.clear();
      names.text(message_name);
      names.text(signal.signal->name);
      unit.clear();
      unit.text(signal.signal->unit);
      for (std::size_t i = 0; i < signal.values.size(); ++i) {
        progress_->tick();
        const DecodedValue& value = signal.values[i];
        // A long row holds a value: a signal this frame does not carry has none.
        if (std::holds_alternative<std::monostate>(value)) continue;
        CsvRow row(out_);
        row.cells(times.cells(i));
        row.cells(names.view());
        row.value(value);
        if (label_column_) row.value(signal.labelled ? signal.labels[i] : DecodedValue());
        if (units_) row.cells(unit.view());
        row.end();
        ++rows_;
      }
    }
  }
}

void LongTableWriter::finish(ReportSink& report) {
  progress_->finish();
  out_.close();
  report.table_written(Stage::LongCsv, path_, rows_, 0);
}

void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, ProgressSink& progress_sink) {
  to_long_csv(decoded_data, output_path, datetime_format, report, TableLayout{}, progress_sink);
}

void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, const TableLayout& layout, ProgressSink& progress_sink,
                 const OutputOptions& output) {
  std::uint64_t values = 0;
  for (const MessageSeries& series : decoded_data)
    values += series.timestamps_us.size() * series.signals.size();
  LongTableWriter writer(output_path, datetime_format, layout, progress_sink, output, values);
  writer.add(decoded_data);
  writer.finish(report);
}

}  // namespace tavrel
