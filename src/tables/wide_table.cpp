#include "tables/wide_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <vector>

#include "tables/csv_writer.h"
#include "tables/progress.h"
#include "tables/time_columns.h"
#include "tables/value_cell.h"

namespace tavrel {

namespace {

// Rows are keyed by the frame time in seconds as a double, so two microsecond counts that the
// double cannot tell apart (only possible far beyond any real date) share a row. Dividing by a
// positive constant keeps the order, so ordering by this time never contradicts the counts.
double frame_time(std::uint64_t timestamp_us) { return static_cast<double>(timestamp_us) / 1e6; }

// One message's frames in time order, walked once while the rows are written.
class MessageCursor {
 public:
  explicit MessageCursor(const MessageSeries& series) : series_(&series) {
    const auto& us = series.timestamps_us;
    const auto earlier = [&us](std::size_t a, std::size_t b) {
      return frame_time(us[a]) < frame_time(us[b]);
    };
    bool sorted = true;
    for (std::size_t i = 1; i < us.size() && sorted; ++i) sorted = !earlier(i, i - 1);
    if (!sorted) {
      // Stable, so frames at equal times stay in frame order and the later frame can win.
      order_.resize(us.size());
      std::iota(order_.begin(), order_.end(), std::size_t{0});
      std::stable_sort(order_.begin(), order_.end(), earlier);
    }
    load_time();
  }

  bool done() const { return pos_ == series_->timestamps_us.size(); }
  double time() const { return time_; }
  std::uint64_t timestamp_us() const { return series_->timestamps_us[frame(pos_)]; }
  std::size_t column_count() const { return series_->signals.size(); }

  // Writes this message's cells for the row at `row_time` and moves past its frames there, or
  // writes empty cells when the message has no frame at that time. Returns the frames it moved past.
  std::size_t write_row(CsvWriter& out, double row_time) {
    if (done() || time_ != row_time) {
      out.empty_cells(column_count());
      return 0;
    }
    std::size_t end = pos_ + 1;
    const std::vector<std::uint64_t>& us = series_->timestamps_us;
    while (end < us.size() && frame_time(us[frame(end)]) == row_time) ++end;
    if (end == pos_ + 1) {
      const std::size_t f = frame(pos_);
      for (const SignalSeries& signal : series_->signals) write_value(out, signal.values[f]);
    } else {
      // Several frames of this message at one time: per column the latest frame that carries a
      // value wins, so a multiplexed frame does not blank out what an earlier one recorded.
      for (const SignalSeries& signal : series_->signals) {
        const DecodedValue* value = &signal.values[frame(end - 1)];
        for (std::size_t k = end - 1; k > pos_ && std::holds_alternative<std::monostate>(*value); --k) {
          value = &signal.values[frame(k - 1)];
        }
        write_value(out, *value);
      }
    }
    const std::size_t consumed = end - pos_;
    pos_ = end;
    load_time();
    return consumed;
  }

 private:
  std::size_t frame(std::size_t pos) const { return order_.empty() ? pos : order_[pos]; }
  void load_time() {
    if (!done()) time_ = frame_time(timestamp_us());
  }

  const MessageSeries* series_;
  std::vector<std::size_t> order_;  // frame indices in time order; empty when already in order
  std::size_t pos_ = 0;
  double time_ = 0.0;
};

// The earliest frame time among the cursors; of microsecond counts that share it, the smallest
// names the row.
struct NextRow {
  bool found = false;
  double time = 0.0;
  std::uint64_t timestamp_us = 0;

  void consider(const MessageCursor& cursor) {
    if (cursor.done()) return;
    if (!found || cursor.time() < time || (cursor.time() == time && cursor.timestamp_us() < timestamp_us)) {
      found = true;
      time = cursor.time();
      timestamp_us = cursor.timestamp_us();
    }
  }
};

}  // namespace

void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 std::ostream& report) {
  std::vector<MessageCursor> cursors;
  cursors.reserve(decoded_data.size());
  for (const MessageSeries& series : decoded_data) cursors.emplace_back(series);

  CsvWriter out(output_path);
  TimeColumns time_columns(output_path, datetime_format);
  time_columns.write_header(out);
  std::size_t columns = 0;
  std::string name;
  for (const MessageSeries& series : decoded_data) {
    for (const SignalSeries& signal : series.signals) {
      name.assign(series.message->name).append(".").append(signal.signal->name);
      out.text(name);
      ++columns;
    }
  }
  out.end_row();

  // The distinct times come out of merging the messages' time-ordered frames: each row takes the
  // earliest time still ahead of any cursor, so no list of all times is gathered and sorted. The
  // pass that writes a row also finds the time of the next one.
  std::uint64_t frames = 0;
  for (const MessageSeries& series : decoded_data) frames += series.timestamps_us.size();
  Progress progress("Wide CSV", frames);
  NextRow next;
  for (const MessageCursor& cursor : cursors) next.consider(cursor);
  std::size_t rows = 0;
  while (next.found) {
    const double row_time = next.time;
    time_columns.write(out, next.timestamp_us);
    next = NextRow{};
    for (MessageCursor& cursor : cursors) {
      progress.advance(cursor.write_row(out, row_time));
      next.consider(cursor);
    }
    out.end_row();
    ++rows;
  }
  progress.finish();
  out.close();

  report << "✓ Wide CSV 생성 완료: " << output_path << '\n'
         << "  - 행 수: " << rows << '\n'
         << "  - 시그널 수: " << columns << '\n';
}

}  // namespace tavrel
