#include "tables/held_rows.h"

#include <algorithm>
#include <numeric>
#include <variant>

namespace tavrel {

namespace {

// Without a raster, rows are keyed by the frame time in seconds as a double, as in the plain wide
// table, so that both have the same rows.
double frame_time(std::uint64_t timestamp_us) { return static_cast<double>(timestamp_us) / 1e6; }

}  // namespace

HeldRows::HeldRows(std::span<const MessageSeries> series, std::optional<std::uint64_t> raster_us)
    : series_(series),
      raster_us_(raster_us),
      order_(series.size()),
      pos_(series.size(), 0),
      first_signal_(series.size(), 0),
      changed_(series.size(), 0) {
  std::size_t signals = 0;
  std::uint64_t earliest = ~std::uint64_t{0};
  std::uint64_t latest = 0;
  for (std::size_t k = 0; k < series.size(); ++k) {
    first_signal_[k] = signals;
    signals += series[k].signals.size();
    const std::span<const std::uint64_t> us = series[k].timestamps_us;
    if (!std::is_sorted(us.begin(), us.end())) {
      // Stable, so frames at one time stay in frame order and the later one is held.
      order_[k].resize(us.size());
      std::iota(order_[k].begin(), order_[k].end(), std::size_t{0});
      std::stable_sort(order_[k].begin(), order_[k].end(),
                       [&us](std::size_t a, std::size_t b) { return us[a] < us[b]; });
    }
    for (const std::uint64_t t : us) {
      earliest = std::min(earliest, t);
      latest = std::max(latest, t);
    }
    push(k);
  }
  held_.assign(signals, NONE);
  if (raster_us_ && earliest <= latest) {
    const std::uint64_t step = *raster_us_;
    first_row_us_ = earliest / step * step;
    const std::uint64_t beyond_first = (latest / step * step - first_row_us_) / step;
    raster_rows_ = beyond_first == ~std::uint64_t{0} ? beyond_first : beyond_first + 1;
  }
}

std::optional<std::uint64_t> raster_rows_beyond_first(std::span<const MessageSeries> series,
                                                      std::uint64_t raster_us) {
  std::uint64_t earliest = ~std::uint64_t{0};
  std::uint64_t latest = 0;
  bool any = false;
  for (const MessageSeries& s : series) {
    for (const std::uint64_t t : s.timestamps_us) {
      earliest = std::min(earliest, t);
      latest = std::max(latest, t);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return (latest / raster_us * raster_us - earliest / raster_us * raster_us) / raster_us;
}

void HeldRows::push(std::size_t k) {
  if (pos_[k] == series_[k].timestamps_us.size()) return;
  heap_.push_back({next_us(k), k});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

template <typename Take>
void HeldRows::take_frames(std::size_t k, Take take) {
  const MessageSeries& series = series_[k];
  const std::size_t n = series.timestamps_us.size();
  std::size_t* held = held_.data() + first_signal_[k];
  while (pos_[k] < n && take(next_us(k))) {
    const std::size_t f = frame(k, pos_[k]);
    for (std::size_t j = 0; j < series.signals.size(); ++j) {
      // A multiplexed signal that this frame does not carry keeps its earlier value.
      if (!std::holds_alternative<std::monostate>(series.signals[j].values[f])) held[j] = f;
    }
    ++pos_[k];
    ++frames_taken_;
  }
  if (changed_[k] == 0) {
    changed_[k] = 1;
    touched_.push_back(k);
  }
  push(k);
}

bool HeldRows::next() {
  for (const std::size_t k : touched_) changed_[k] = 0;
  touched_.clear();
  const auto pop = [this] {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const std::size_t k = heap_.back().message;
    heap_.pop_back();
    return k;
  };
  if (raster_us_) {
    if (row_ == raster_rows_) return false;
    time_us_ = first_row_us_ + row_ * *raster_us_;
    ++row_;
    const std::uint64_t until = time_us_;
    while (!heap_.empty() && heap_.front().timestamp_us <= until) {
      take_frames(pop(), [until](std::uint64_t t) { return t <= until; });
    }
    return true;
  }
  if (heap_.empty()) return false;
  time_us_ = heap_.front().timestamp_us;
  const double row_time = frame_time(time_us_);
  while (!heap_.empty() && frame_time(heap_.front().timestamp_us) == row_time) {
    take_frames(pop(), [row_time](std::uint64_t t) { return frame_time(t) == row_time; });
  }
  return true;
}

}  // namespace tavrel
