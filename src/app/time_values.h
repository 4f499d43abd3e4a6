#pragma once

// The time values of the command line: window ends (--start, --end) and the raster step.

#include <cstdint>
#include <string_view>

#include "framelog/time_window.h"

namespace tavrel {

/// Reads a window end: seconds since 1970 ("1710462600.25"), a local date and time in the
/// machine's time zone ("2024-03-15 00:30:00", "2024-03-15T00:30:00.250", also without seconds
/// or without the time of day), a local time of day on the date of the log's first frame
/// ("08:05:00", "08:05:00.5", "08:05"), or "+SECONDS" after the log's first frame ("+90", "+0.5").
/// Exact to the microsecond. Throws std::invalid_argument saying what is wrong.
TimeBound parse_time(std::string_view text);

/// Reads a raster step: a number with the unit s (also when none is written), ms or us ("10ms",
/// "0.01", "1s", "500us"), that is a whole number of microseconds above zero. Throws
/// std::invalid_argument saying what is wrong.
std::uint64_t parse_step(std::string_view text);

}  // namespace tavrel
