#include "tables/wide_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <variant>
#include <vector>

#include "csv/csv_row.h"
#include "tables/frame_values.h"

namespace tavrel {

namespace {

// Rows are keyed by the frame time in seconds as a double, so two microsecond counts that the
// double cannot tell apart (only possible far beyond any real date) share a row. Dividing by a
// positive constant keeps the order, so ordering by this time never contradicts the counts.
double frame_time(std::uint64_t timestamp_us) { return static_cast<double>(timestamp_us) / 1e6; }

bool is_none(const DecodedValue& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace

WideTableWriter::WideTableWriter(std::span<const SeriesInfo> series, const std::string& output_path,
                                 bool datetime_format, const TableLayout& layout, ProgressSink& progress,
                                 const OutputOptions& output, std::uint64_t frames, std::uint64_t first_us,
                                 std::uint64_t last_us)
    : path_(output_path),
      out_(output_path, output),
      time_columns_(datetime_format, layout.datetime_style),
      held_(layout.held()),
      raster_us_(layout.raster_us) {
  first_column_.reserve(series.size() + 1);
  first_signal_.reserve(series.size() + 1);
  std::size_t cells = 0;
  {
    CsvRow header(out_);
    time_columns_.write_header(header);
    std::string name;
    for (const SeriesInfo& s : series) {
      first_column_.push_back(cells);
      first_signal_.push_back(label_cell_.size());
      for (const Signal& signal : s.message->signals) {
        name.assign(s.name).append(".").append(signal.name);
        const std::size_t plain_size = name.size();
        if (layout.units && !signal.unit.empty()) name.append(" [").append(signal.unit).append("]");
        header.text(name);
        ++signals_;
        ++cells;
        // A signal with a value table gets the column of its labels right after its values'.
        const bool labelled = layout.label_columns && !signal.value_table.empty();
        label_cell_.push_back(labelled ? 1 : 0);
        if (labelled) {
          name.resize(plain_size);
          header.text(name.append(LABEL_COLUMN_SUFFIX));
          ++cells;
          labels_ = true;
        }
      }
    }
    first_column_.push_back(cells);
    first_signal_.push_back(label_cell_.size());
    header.end();
  }
  progress_.emplace(progress, Stage::WideCsv, frames);
  if (held_) {
    held_values_.resize(cells);
    cells_.resize(series.size());
    changed_.assign(series.size(), 0);
    for (std::size_t k = 0; k < series.size(); ++k) {
      for (std::size_t j = first_column_[k]; j < first_column_[k + 1]; ++j) cells_[k].plain({});  // none yet
    }
    if (raster_us_ && frames > 0) {
      const std::uint64_t step = *raster_us_;
      first_row_us_ = first_us / step * step;
      raster_rows_ = (last_us / step * step - first_row_us_) / step + 1;
    }
  } else {
    pending_.resize(cells);
    set_by_.assign(cells, UNSET);
    present_.assign(series.size(), 0);
    first_index_.assign(series.size(), 0);
    first_time_.assign(series.size(), 0);
  }
}

template <typename Set>
void WideTableWriter::for_each_value(const TableFrame& frame, Set set) const {
  const std::uint32_t k = frame.series;
  std::size_t cell = first_column_[k];
  if (!labels_ || frame.labels.empty()) {
    for (std::size_t j = 0; j < frame.values.size(); ++j) {
      if (!is_none(frame.values[j])) set(cell + j, frame.values[j], nullptr);
    }
    return;
  }
  const std::uint8_t* labelled = label_cell_.data() + first_signal_[k];
  for (std::size_t j = 0; j < frame.values.size(); ++j, ++cell) {
    if (!is_none(frame.values[j])) set(cell, frame.values[j], labelled[j] != 0 ? &frame.labels[j] : nullptr);
    cell += labelled[j];
  }
}

void WideTableWriter::add_plain(const TableFrame& frame) {
  const double time = frame_time(frame.timestamp_us);
  if (gathering_ && time != row_time_) write_plain_row();
  gathering_ = true;
  row_time_ = time;
  const std::uint32_t k = frame.series;
  if (present_[k] == 0) {
    present_[k] = 1;
    in_row_.push_back(k);
    first_index_[k] = frame.index;
    first_time_[k] = frame.timestamp_us;
  } else if (frame.index < first_index_[k]) {
    first_index_[k] = frame.index;
    first_time_[k] = frame.timestamp_us;
  }
  // Several frames of a message at one time: per column the latest frame (in log order) that carries
  // a value wins, so a multiplexed frame does not blank out what an earlier one recorded.
  for_each_value(frame,
                 [this, &frame](std::size_t cell, const DecodedValue& value, const DecodedValue* label) {
                   std::uint64_t& by = set_by_[cell];
                   if (by == UNSET || frame.index > by) {
                     pending_[cell] = value;
                     if (label != nullptr) pending_[cell + 1] = *label;  // the label of the value written
                     by = frame.index;
                   }
                 });
  progress_->tick();
}

void WideTableWriter::write_plain_row() {
  std::sort(in_row_.begin(), in_row_.end());
  // The row's time is the earliest among the first frames (in log order) of its messages.
  std::uint64_t time_us = UNSET;
  for (const std::uint32_t k : in_row_) time_us = std::min(time_us, first_time_[k]);
  CsvRow row(out_);
  time_columns_.write(row, time_us);
  std::size_t column = 0;
  for (const std::uint32_t k : in_row_) {
    row.empty_cells(first_column_[k] - column);
    for (std::size_t j = first_column_[k]; j < first_column_[k + 1]; ++j) {
      row.value(pending_[j]);
      pending_[j] = DecodedValue();
      set_by_[j] = UNSET;
    }
    column = first_column_[k + 1];
    present_[k] = 0;
  }
  row.empty_cells(first_column_.back() - column);
  row.end();
  in_row_.clear();
  gathering_ = false;
  ++rows_;
}

void WideTableWriter::take(const TableFrame& frame) {
  const std::uint32_t k = frame.series;
  // A multiplexed signal that this frame does not carry keeps its earlier value (and label).
  for_each_value(frame, [this](std::size_t cell, const DecodedValue& value, const DecodedValue* label) {
    held_values_[cell] = value;
    if (label != nullptr) held_values_[cell + 1] = *label;
  });
  if (changed_[k] == 0) {
    changed_[k] = 1;
    touched_.push_back(k);
  }
  if (!frame.before_window) progress_->tick();
}

void WideTableWriter::add_held(const TableFrame& frame) {
  if (raster_us_) {
    // Every row before this frame's time is complete.
    while (next_row_ < raster_rows_ && first_row_us_ + next_row_ * *raster_us_ < frame.timestamp_us) {
      write_held_row(first_row_us_ + next_row_ * *raster_us_);
      ++next_row_;
    }
    if (next_row_ < raster_rows_) take(frame);
    return;
  }
  if (frame.before_window) {
    take(frame);
    return;
  }
  const double time = frame_time(frame.timestamp_us);
  if (gathering_ && time != row_time_) write_held_row(first_time_.front());
  if (!gathering_) {
    gathering_ = true;
    row_time_ = time;
    first_time_.assign(1, frame.timestamp_us);  // the earliest of the row: frames come in time order
  }
  take(frame);
}

void WideTableWriter::write_held_row(std::uint64_t time_us) {
  // A message's cells are formed once each time it takes in frames and copied as they stand into
  // the rows between, so a raster row of thousands of columns costs a copy, not a number
  // formatting per cell.
  CsvRow row(out_);
  time_columns_.write(row, time_us);
  for (std::size_t k = 0; k < cells_.size(); ++k) {
    const std::size_t first = first_column_[k];
    const std::size_t end = first_column_[k + 1];
    if (first == end) continue;
    if (changed_[k] != 0) {
      cells_[k].clear();
      for (std::size_t j = first; j < end; ++j) cells_[k].value(held_values_[j]);
    }
    row.cells(cells_[k].view());
  }
  row.end();
  for (const std::uint32_t k : touched_) changed_[k] = 0;
  touched_.clear();
  gathering_ = false;
  ++rows_;
}

void WideTableWriter::finish(ReportSink& report) {
  if (held_ && raster_us_) {
    for (; next_row_ < raster_rows_; ++next_row_) write_held_row(first_row_us_ + next_row_ * *raster_us_);
  } else if (gathering_) {
    if (held_) {
      write_held_row(first_time_.front());
    } else {
      write_plain_row();
    }
  }
  progress_->finish();
  out_.close();
  report.table_written(Stage::WideCsv, path_, rows_, signals_);
}

std::vector<SeriesInfo> series_of(const DecodedData& decoded_data) {
  std::vector<SeriesInfo> series;
  series.reserve(decoded_data.size());
  for (std::size_t k = 0; k < decoded_data.size(); ++k) {
    const MessageSeries& s = decoded_data[k];
    series.push_back(
        {s.message, s.name, s.source_address, static_cast<std::uint32_t>(k), s.timestamps_us.size()});
  }
  return series;
}

void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, ProgressSink& progress) {
  to_wide_csv(decoded_data, output_path, datetime_format, report, TableLayout{}, progress);
}

void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, const TableLayout& layout, ProgressSink& progress,
                 const OutputOptions& output) {
  // Every frame of the table in time order; frames of one series keep their order.
  struct Entry {
    std::uint64_t timestamp_us;
    std::uint32_t series;
    std::uint32_t frame;
  };
  std::vector<Entry> order;
  std::uint64_t first_us = UINT64_MAX;
  std::uint64_t last_us = 0;
  // A table decoded with labels beside the values has their columns.
  TableLayout laid_out = layout;
  for (std::size_t k = 0; k < decoded_data.size(); ++k) {
    const auto& times = decoded_data[k].timestamps_us;
    for (const SignalSeries& signal : decoded_data[k].signals) laid_out.label_columns |= signal.labelled;
    for (std::size_t i = 0; i < times.size(); ++i) {
      order.push_back({times[i], static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(i)});
      first_us = std::min(first_us, times[i]);
      last_us = std::max(last_us, times[i]);
    }
  }
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.timestamp_us, a.series, a.frame) < std::tie(b.timestamp_us, b.series, b.frame);
  });
  const std::vector<SeriesInfo> series = series_of(decoded_data);
  WideTableWriter writer(series, output_path, datetime_format, laid_out, progress, output, order.size(),
                         first_us, last_us);
  std::vector<DecodedValue> values;
  std::vector<DecodedValue> labels;
  for (const Entry& e : order) {
    const MessageSeries& s = decoded_data[e.series];
    values.clear();
    labels.clear();
    for (const SignalSeries& signal : s.signals) {
      values.push_back(signal.values[e.frame]);
      if (laid_out.label_columns) labels.push_back(signal.labelled ? signal.labels[e.frame] : DecodedValue());
    }
    // Frames of one series in their order, and the series one after another in the table's order.
    const std::uint64_t index = (std::uint64_t{e.series} << 32) | e.frame;
    writer.add({e.timestamp_us, index, e.series, false, values, labels});
  }
  writer.finish(report);
}

}  // namespace tavrel
