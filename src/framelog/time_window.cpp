#include "framelog/time_window.h"

#include <ctime>
#include <limits>

namespace tavrel {

std::uint64_t TimeBound::time_of_day_on_date_of(std::uint64_t date_us, std::uint64_t of_day_us) {
  constexpr std::uint64_t US_PER_SECOND = 1'000'000;
  ::tzset();
  const auto date_second = static_cast<std::time_t>(date_us / US_PER_SECOND);
  std::tm date{};
  if (date_us / US_PER_SECOND > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max()) ||
      ::localtime_r(&date_second, &date) == nullptr)
    return date_us;
  const auto of_day_seconds = static_cast<int>(of_day_us / US_PER_SECOND);
  const int hour = of_day_seconds / 3600, minute = of_day_seconds / 60 % 60, second = of_day_seconds % 60;
  // mktime guesses when told nothing of daylight saving time, so both readings are tried and kept
  // only where the local time of the result is the time asked for: in the hour that a clock change
  // repeats both are, and the earlier wins.
  std::int64_t best = -1;
  for (const int dst : {0, 1, -1}) {
    if (dst == -1 && best >= 0) break;  // the time exists: no guess needed
    std::tm tm{};
    tm.tm_year = date.tm_year;
    tm.tm_mon = date.tm_mon;
    tm.tm_mday = date.tm_mday;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t < 0) continue;
    if (dst == -1) {
      best = t;  // a skipped time, as mktime moves it
      break;
    }
    std::tm back{};
    if (::localtime_r(&t, &back) == nullptr || back.tm_mday != date.tm_mday || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != second) {
      continue;
    }
    if (best < 0 || t < best) best = t;
  }
  if (best < 0) return date_us;
  return static_cast<std::uint64_t>(best) * US_PER_SECOND + of_day_us % US_PER_SECOND;
}

}  // namespace tavrel
