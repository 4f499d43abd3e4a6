#pragma once

// Cutting a frame log down to the frames of a time window.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "framelog/can_message.h"

namespace tavrel {

/// One end of a time window as the user gave it: an instant in microseconds since 1970, or an
/// offset in microseconds after the log's first frame.
struct TimeBound {
  std::uint64_t us = 0;
  bool after_first_frame = false;

  /// The instant this bound stands for in a log whose first frame is at `first_us`; an offset
  /// past the end of the microsecond range stays at its end.
  std::uint64_t resolve(std::uint64_t first_us) const {
    constexpr std::uint64_t LAST = std::numeric_limits<std::uint64_t>::max();
    if (!after_first_frame) return us;
    return us > LAST - first_us ? LAST : first_us + us;
  }

  friend bool operator==(const TimeBound&, const TimeBound&) = default;
};

/// The frames kept: start <= frame time < end, either end open when not given.
struct TimeWindow {
  std::optional<TimeBound> start;
  std::optional<TimeBound> end;

  bool open() const { return !start && !end; }
};

/// Keeps, in their order, the frames of `frames` that lie inside `window`, the frames' times
/// compared in whole microseconds. Offsets count from the first frame in file order. Returns the
/// number of frames kept.
std::size_t keep_window(std::vector<CANMessage>& frames, const TimeWindow& window);

}  // namespace tavrel
