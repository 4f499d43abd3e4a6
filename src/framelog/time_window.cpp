#include "framelog/time_window.h"

#include <algorithm>

namespace tavrel {

std::size_t keep_window(std::vector<CANMessage>& frames, const TimeWindow& window) {
  if (frames.empty() || window.open()) return frames.size();
  const std::uint64_t first_us = frames.front().timestamp_us;
  const std::uint64_t start_us = window.start ? window.start->resolve(first_us) : 0;
  const std::optional<std::uint64_t> end_us =
      window.end ? std::optional(window.end->resolve(first_us)) : std::nullopt;
  std::erase_if(frames, [&](const CANMessage& frame) {
    return frame.timestamp_us < start_us || (end_us && frame.timestamp_us >= *end_us);
  });
  return frames.size();
}

}  // namespace tavrel
