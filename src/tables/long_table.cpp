#include "tables/long_table.h"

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
// signal). All texts sit end to end in one buffer; the buffers are reused from message to message.
class FrameTimeTexts {
 public:
  void format(const MessageSeries& series, TimeColumns& time_columns) {
    text_.clear();
    ends_.clear();
    const std::size_t per_frame = time_columns.datetime() ? 2 : 1;
    ends_.reserve(series.timestamps_us.size() * per_frame);
    char cell[MAX_CELL_CHARS];
    for (const std::uint64_t us : series.timestamps_us) {
      text_.append(cell, format_timestamp(cell, us));
      ends_.push_back(text_.size());
      if (per_frame == 2) {
        // A frame without a local date keeps an empty DateTime text (a real one never is) and
        // fails only if one of its values is written, as row-by-row formatting would.
        try {
          text_.append(time_columns.datetime_cell(us));
        } catch (const std::runtime_error&) {
        }
        ends_.push_back(text_.size());
      }
    }
    per_frame_ = per_frame;
  }

  std::string_view timestamp(std::size_t frame) const { return item(frame * per_frame_); }
  std::string_view datetime(std::size_t frame) const { return item(frame * per_frame_ + 1); }

 private:
  std::string_view item(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

  std::string text_;
  std::vector<std::size_t> ends_;  // end offset in text_ of each item, frame by frame
  std::size_t per_frame_ = 1;
};

}  // namespace

void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 std::ostream& report) {
  CsvWriter out(output_path);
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
      const std::string& signal_name = signal.signal->name;
      for (std::size_t i = 0; i < signal.values.size(); ++i) {
        progress.tick();
        const DecodedValue& value = signal.values[i];
        // A long row holds a value: a signal this frame does not carry has none.
        if (std::holds_alternative<std::monostate>(value)) continue;
        if (datetime_format) {
          std::string_view datetime = times.datetime(i);
          // Formatting again raises the date failure, now naming the file.
          if (datetime.empty()) datetime = time_columns.datetime_cell(series.timestamps_us[i]);
          out.plain(times.timestamp(i));
          out.plain(datetime);
        } else {
          out.plain(times.timestamp(i));
        }
        out.text(message_name);
        out.text(signal_name);
        write_value(out, value);
        out.end_row();
        ++rows;
      }
    }
  }
  progress.finish();
  out.close();

  report << "✓ Long CSV 생성 완료: " << output_path << '\n' << "  - 행 수: " << rows << '\n';
}

}  // namespace tavrel
