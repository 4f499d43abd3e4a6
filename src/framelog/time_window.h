#pragma once

// The stretch of time whose frames a conversion keeps.

#include <cstdint>
#include <limits>
#include <optional>

namespace tavrel {

/// One end of a time window as the user gave it: an instant in microseconds since 1970, an
/// offset in microseconds after the log's first frame, or a time of day (microseconds after local
/// midnight) on the local date of the log's first frame.
struct TimeBound {
  std::uint64_t us = 0;
  bool after_first_frame = false;
  bool time_of_day = false;

  /// The instant this bound stands for in a log whose first frame is at `first_us`; an offset
  /// past the end of the microsecond range stays at its end.
  std::uint64_t resolve(std::uint64_t first_us) const {
    constexpr std::uint64_t LAST = std::numeric_limits<std::uint64_t>::max();
    if (time_of_day) return time_of_day_on_date_of(first_us, us);
    if (!after_first_frame) return us;
    return us > LAST - first_us ? LAST : first_us + us;
  }

  /// The instant at which the machine's local clock (TZ) shows `of_day_us` after midnight on the
  /// local date of `date_us`. In the hour a clock change repeats the earlier instant counts; a time
  /// the change skips counts as the time zone library reads it (an hour on). A `date_us` without a
  /// local date gives itself.
  static std::uint64_t time_of_day_on_date_of(std::uint64_t date_us, std::uint64_t of_day_us);

  friend bool operator==(const TimeBound&, const TimeBound&) = default;
};

/// The frames kept: start <= frame time < end (in whole microseconds), either end open when not
/// given. Offsets count from the log's first frame in file order.
struct TimeWindow {
  std::optional<TimeBound> start;
  std::optional<TimeBound> end;

  bool open() const { return !start && !end; }
};

}  // namespace tavrel
