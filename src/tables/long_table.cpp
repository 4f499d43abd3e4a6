#include "tables/long_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tables/cells.h"
#include "tables/csv_writer.h"
#include "tables/progress.h"
#include "tables/time_columns.h"
#include "tables/value_cell.h"

namespace tavrel {

namespace {

// The time cells of one message's frames, formatted once and reused by every signal's rows
// (rows run signal by signal, so without this each frame's times would be formatted once per
// signal). Each frame's text is its time cells with their separators, "1.500000,2026-03-01
// 08:00:01.500,", all end to end in one buffer that is reused from message to message.
class FrameTimeTexts {
 public:
  void format(const MessageSeries& series, TimeColumns& time_columns) {
    text_.clear();
    frames_.clear();
    frames_.reserve(series.timestamps_us.size());
    TimestampFormatter timestamps;
    char cell[MAX_CELL_CHARS];
    for (const std::uint64_t us : series.timestamps_us) {
      Frame& frame = frames_.emplace_back();
      frame.begin = text_.size();
      frame.timestamp_size = timestamps.format(cell, us);
      text_.append(cell, frame.timestamp_size).push_back(',');
      if (time_columns.datetime()) {
        // A frame without a local date keeps no DateTime text and fails only if one of its values
        // is written, as row-by-row formatting would.
        try {
          text_.append(time_columns.datetime_cell(us)).push_back(',');
        } catch (const std::runtime_error&) {
          frame.dated = false;
        }
      }
      frame.end = text_.size();
    }
  }

  /// The frame's time cells, each followed by its separator.
  std::string_view cells(std::size_t frame) const {
    return std::string_view(text_).substr(frames_[frame].begin, frames_[frame].end - frames_[frame].begin);
  }
  std::string_view timestamp(std::size_t frame) const { return cells(frame).substr(0, frames_[frame].timestamp_size); }
  std::string_view datetime(std::size_t frame) const {
    const std::string_view all = cells(frame);
    const std::size_t begin = frames_[frame].timestamp_size + 1;
    return all.substr(begin, all.size() - begin - 1);
  }
  /// False when the frame's time has no local date (and DateTime cells are wanted).
  bool dated(std::size_t frame) const { return frames_[frame].dated; }

 private:
  struct Frame {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t timestamp_size = 0;
    bool dated = true;
  };

  std::string text_;
  std::vector<Frame> frames_;
};

}  // namespace

void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 std::ostream& report, const OutputOptions& output) {
  CsvWriter out(output_path, output.threads);
  TimeColumns time_columns(output_path, datetime_format);
  time_columns.write_header(out);
  out.plain("Message");
  out.plain("Signal");
  out.plain("Value");
  out.end_row();

  FrameTimeTexts times;
  std::size_t rows = 0;
  std::uint64_t values = 0;
  for (const MessageSeries& series : decoded_data)
    values += series.timestamps_us.size() * series.signals.size();
  Progress progress("Long CSV", values, "값");
  for (const MessageSeries& series : decoded_data) {
    if (series.signals.empty()) continue;
    times.format(series, time_columns);
    const std::string& message_name = series.message->name;
    for (const SignalSeries& signal : series.signals) {
      // The two name cells, quoted where needed, are the same on every row of the signal.
      const std::string names = text_cell(message_name) + "," + text_cell(signal.signal->name) + ",";
      for (std::size_t i = 0; i < signal.values.size(); ++i) {
        progress.tick();
        const DecodedValue& value = signal.values[i];
        // A long row holds a value: a signal this frame does not carry has none.
        if (std::holds_alternative<std::monostate>(value)) continue;
        // Formatting the date again raises its failure, now naming the file.
        if (!times.dated(i)) time_columns.datetime_cell(series.timestamps_us[i]);
        const std::string_view time_cells = times.cells(i);
        const std::size_t size = time_cells.size() + names.size() + max_value_cell_size(value) + 2;
        if (size <= CsvWriter::BUFFER_SIZE) {
          char* p = out.form(size);
          p = std::copy(time_cells.begin(), time_cells.end(), p);
          p = std::copy(names.begin(), names.end(), p);
          p = put_value_cell(p, value);
          *p++ = '\r';
          *p++ = '\n';
          out.end_formed_row(p);
        } else {
          // Names or a label too long for the buffer: cell by cell.
          out.plain(times.timestamp(i));
          if (datetime_format) {
            out.plain(times.datetime(i));
          }
          out.text(message_name);
          out.text(signal.signal->name);
          write_value(out, value);
          out.end_row();
        }
        ++rows;
      }
    }
  }
  progress.finish();
  out.close();

  report << "✓ Long CSV 생성 완료: " << output_path << '\n' << "  - 행 수: " << rows << '\n';
}

}  // namespace tavrel
