#include "tables/wide_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "csv/csv_row.h"
#include "csv/csv_writer.h"
#include "csv/time_columns.h"
#include "io/progress.h"
#include "tables/frame_values.h"
#include "tables/held_rows.h"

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
  }

  bool done() const { return pos_ == series_->timestamps_us.size(); }
  std::uint64_t timestamp_us() const { return series_->timestamps_us[frame(pos_)]; }
  std::size_t column_count() const { return series_->signals.size(); }

  // Asks for the next frame's values, and the time after it, to be fetched into the cache: between
  // two rows of a message its lines have usually left the cache, and waiting for them costs more
  // than writing the cells.
  void prefetch() const {
    if (done()) return;
    const std::size_t f = frame(pos_);
    for (const SignalSeries& signal : series_->signals) signal.values.prefetch(f);
    if (pos_ + 1 < series_->timestamps_us.size()) __builtin_prefetch(&series_->timestamps_us[frame(pos_ + 1)]);
  }

  // Writes this message's cells for the row at `row_time`, the time of its next frame, and moves
  // past its frames there. Returns the frames it moved past.
  std::size_t write_row(CsvRow& row, double row_time) {
    std::size_t end = pos_ + 1;
    const std::span<const std::uint64_t> us = series_->timestamps_us;
    while (end < us.size() && frame_time(us[frame(end)]) == row_time) ++end;
    if (end == pos_ + 1) {
      const std::size_t f = frame(pos_);
      write_frame_values(row, series_->signals, f);
    } else {
      // Several frames of this message at one time: per column the latest frame that carries a
      // value wins, so a multiplexed frame does not blank out what an earlier one recorded.
      for (const SignalSeries& signal : series_->signals) {
        DecodedValue value = signal.values[frame(end - 1)];
        for (std::size_t k = end - 1; k > pos_ && std::holds_alternative<std::monostate>(value); --k) {
          value = signal.values[frame(k - 1)];
        }
        row.value(value);
      }
    }
    const std::size_t consumed = end - pos_;
    pos_ = end;
    return consumed;
  }

 private:
  std::size_t frame(std::size_t pos) const { return order_.empty() ? pos : order_[pos]; }

  const MessageSeries* series_;
  std::vector<std::size_t> order_;  // frame indices in time order; empty when already in order
  std::size_t pos_ = 0;
};

// The cursors' next frames, earliest first: a min-heap on (microseconds, message). The frame time
// as a double never decreases as the microseconds grow, so the frames that share a row's time
// are the heap's next ones; the first of them names the row with the smallest microsecond count.
class NextFrames {
 public:
  void push(const MessageCursor& cursor, std::size_t message) {
    if (cursor.done()) return;
    heap_.push_back({cursor.timestamp_us(), message});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  bool empty() const { return heap_.empty(); }
  double time() const { return frame_time(heap_.front().timestamp_us); }
  std::uint64_t timestamp_us() const { return heap_.front().timestamp_us; }
  std::size_t top() const { return heap_.front().message; }
  std::size_t pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const std::size_t message = heap_.back().message;
    heap_.pop_back();
    return message;
  }

 private:
  struct Entry {
    std::uint64_t timestamp_us;
    std::size_t message;
  };
  static bool later(const Entry& a, const Entry& b) {
    return a.timestamp_us != b.timestamp_us ? a.timestamp_us > b.timestamp_us : a.message > b.message;
  }

  std::vector<Entry> heap_;
};

// The rows of the plain table. The distinct times come out of merging the messages' time-ordered
// frames: each row takes the earliest time still ahead of any cursor, so no list of all times is
// gathered and sorted. Only the messages with a frame at the row's time are visited; the cells
// between them are empty and written as one run.
std::size_t write_plain_rows(const DecodedData& decoded_data, std::size_t columns, CsvWriter& out,
                             TimeColumns& time_columns, Progress& progress) {
  std::vector<MessageCursor> cursors;
  cursors.reserve(decoded_data.size());
  for (const MessageSeries& series : decoded_data) cursors.emplace_back(series);
  std::vector<std::size_t> first_column(cursors.size());
  for (std::size_t k = 1; k < cursors.size(); ++k) {
    first_column[k] = first_column[k - 1] + cursors[k - 1].column_count();
  }
  NextFrames next;
  for (std::size_t k = 0; k < cursors.size(); ++k) next.push(cursors[k], k);
  std::vector<std::size_t> present;  // messages with a frame at the row's time, in column order
  std::size_t rows = 0;
  while (!next.empty()) {
    const double row_time = next.time();
    CsvRow row(out);
    time_columns.write(row, next.timestamp_us());
    present.clear();
    while (!next.empty() && next.time() == row_time) present.push_back(next.pop());
    std::sort(present.begin(), present.end());
    std::size_t column = 0;
    for (const std::size_t k : present) {
      row.empty_cells(first_column[k] - column);
      progress.advance(cursors[k].write_row(row, row_time));
      column = first_column[k] + cursors[k].column_count();
      next.push(cursors[k], k);
    }
    if (!next.empty()) cursors[next.top()].prefetch();  // the next row's first message, at least
    row.empty_cells(columns - column);
    row.end();
    ++rows;
  }
  return rows;
}

// The rows of the held table: every cell holds its signal's latest value. A message's cells are
// formed once each time it takes in frames and copied as they stand into the rows between, so a
// raster row of thousands of columns costs a copy, not a number formatting per cell.
std::size_t write_held_rows(const DecodedData& decoded_data, CsvWriter& out, TimeColumns& time_columns,
                            const TableLayout& layout, Progress& progress) {
  const std::span<const MessageSeries> series(decoded_data.begin(), decoded_data.end());
  HeldRows rows(series, layout.raster_us);
  std::vector<CsvCells> cells(series.size());
  for (std::size_t k = 0; k < series.size(); ++k) {
    for (std::size_t j = 0; j < series[k].signals.size(); ++j) cells[k].plain({});  // nothing held yet
  }
  std::uint64_t taken = 0;
  std::size_t count = 0;
  while (rows.next()) {
    CsvRow row(out);
    time_columns.write(row, rows.time_us());
    for (std::size_t k = 0; k < series.size(); ++k) {
      const std::size_t n = series[k].signals.size();
      if (n == 0) continue;
      if (rows.changed(k)) {
        cells[k].clear();
        for (std::size_t j = 0; j < n; ++j) cells[k].value(rows.value(k, j));
      }
      row.cells(cells[k].view());
    }
    row.end();
    ++count;
    progress.advance(rows.frames_taken() - taken);
    taken = rows.frames_taken();
  }
  return count;
}

}  // namespace

void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, ProgressSink& progress_sink) {
  to_wide_csv(decoded_data, output_path, datetime_format, report, TableLayout{}, progress_sink);
}

void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, const TableLayout& layout, ProgressSink& progress_sink,
                 const OutputOptions& output) {
  CsvWriter out(output_path, output);
  TimeColumns time_columns(datetime_format);
  std::size_t columns = 0;
  {
    CsvRow header(out);
    time_columns.write_header(header);
    std::string name;
    for (const MessageSeries& series : decoded_data) {
      for (const SignalSeries& signal : series.signals) {
        name.assign(series.name).append(".").append(signal.signal->name);
        if (layout.units && !signal.signal->unit.empty()) name.append(" [").append(signal.signal->unit).append("]");
        header.text(name);
        ++columns;
      }
    }
    header.end();
  }

  std::uint64_t frames = 0;
  for (const MessageSeries& series : decoded_data) frames += series.timestamps_us.size();
  Progress progress(progress_sink, Stage::WideCsv, frames);
  const std::size_t rows = layout.held() ? write_held_rows(decoded_data, out, time_columns, layout, progress)
                                         : write_plain_rows(decoded_data, columns, out, time_columns, progress);
  progress.finish();
  out.close();

  report.table_written(Stage::WideCsv, output_path, rows, columns);
}

}  // namespace tavrel
