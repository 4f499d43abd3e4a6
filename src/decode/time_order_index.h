#pragma once

// Frames of a log that does not come in time order, put in time order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrel {

/// An index of (time, order) pairs, 16 bytes a frame: sorted, it gives the frames of a pass in time
/// order, frames of one time in log order (SourceFrame::order), for FrameSource::at() to fetch.
class TimeOrderIndex {
 public:
  void reserve(std::size_t frames) { entries_.reserve(frames); }
  void add(std::uint64_t timestamp_us, std::uint64_t order) { entries_.emplace_back(timestamp_us, order); }
  /// After the last add().
  void sort() { std::sort(entries_.begin(), entries_.end()); }
  /// Calls `visit(order)` for every frame, in time order (after sort()).
  template <typename Visit>
  void for_each(Visit visit) const {
    for (const auto& [timestamp_us, order] : entries_) visit(order);
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries_;
};

}  // namespace tavrel
