#include "app/time_values.h"

#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavrel {

namespace {

constexpr std::uint64_t US_PER_SECOND = 1'000'000;
constexpr std::uint64_t MAX_US = std::numeric_limits<std::uint64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number ("12", "0.25", ".5") times `scale` (the microseconds of its unit) as
// whole microseconds, worked out on the digits so that no binary fraction rounds it.
std::uint64_t decimal_us(std::string_view text, std::uint64_t scale) {
  std::size_t i = 0;
  std::uint64_t whole = 0;
  bool digits = false;
  for (; i < text.size() && is_digit(text[i]); ++i, digits = true) {
    const auto d = static_cast<std::uint64_t>(text[i] - '0');
    if (whole > (MAX_US - d) / 10) throw std::invalid_argument("too large");
    whole = whole * 10 + d;
  }
  if (whole > MAX_US / scale) throw std::invalid_argument("too large");
  std::uint64_t us = whole * scale;
  if (i < text.size() && text[i] == '.') {
    std::uint64_t place = scale;
    for (++i; i < text.size() && is_digit(text[i]); ++i, digits = true) {
      const auto d = static_cast<std::uint64_t>(text[i] - '0');
      if (place % 10 != 0) {
        if (d != 0) throw std::invalid_argument("finer than a microsecond");
        continue;
      }
      place /= 10;
      if (us > MAX_US - d * place) throw std::invalid_argument("too large");
      us += d * place;
    }
  }
  if (!digits || i != text.size()) throw std::invalid_argument("not a number");
  return us;
}

// Reads exactly `width` digits at `pos` and moves past them.
bool read_field(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < width; ++k) {
    if (!is_digit(text[pos + k])) return false;
    value = value * 10 + (text[pos + k] - '0');
  }
  pos += width;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// "YYYY-MM-DD", then optionally " " or "T" and "HH:MM", ":SS" and ".fraction", as an instant in the
// machine's time zone.
TimeBound local_date_time(std::string_view text) {
  const std::invalid_argument shape("not a date and time of the form 2024-03-15 00:30:00.250");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::size_t pos = 0;
  if (!read_field(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !read_field(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !read_field(text, pos, 2, day)) {
    throw shape;
  }
  std::uint64_t fraction_us = 0;
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') throw shape;
    ++pos;
    if (!read_field(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !read_field(text, pos, 2, minute)) {
      throw shape;
    }
    if (pos < text.size()) {
      if (text[pos++] != ':' || !read_field(text, pos, 2, second)) throw shape;
      if (pos < text.size()) {
        if (text[pos] != '.') throw shape;
        fraction_us = decimal_us("0" + std::string(text.substr(pos)), US_PER_SECOND);
      }
    }
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    throw std::invalid_argument("no such date and time since 1970");
  }

  // mktime guesses when told nothing of daylight saving time, so both readings are tried and kept
  // only where the local time of the result is the time written: in the hour that a clock change
  // repeats both are, and the earlier wins; in the hour it skips neither is.
  std::int64_t best = -1;
  ::tzset();
  for (const int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (::localtime_r(&t, &back) == nullptr) continue;
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day ||
        back.tm_hour != hour || back.tm_min != minute || back.tm_sec != second) {
      continue;
    }
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  if (best < 0) throw std::invalid_argument("no such local time (skipped by a clock change, or before 1970)");
  return {static_cast<std::uint64_t>(best) * US_PER_SECOND + fraction_us, false};
}

// "HH:MM", then optionally ":SS" and ".fraction": a time of day on the local date of the log's
// first frame.
TimeBound time_of_day(std::string_view text) {
  const std::invalid_argument shape("not a time of day of the form 08:05:00.5");
  int hour = 0, minute = 0, second = 0;
  std::size_t pos = 0;
  if (!read_field(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
      !read_field(text, pos, 2, minute)) {
    throw shape;
  }
  std::uint64_t fraction_us = 0;
  if (pos < text.size()) {
    if (text[pos++] != ':' || !read_field(text, pos, 2, second)) throw shape;
    if (pos < text.size()) {
      if (text[pos] != '.') throw shape;
      fraction_us = decimal_us("0" + std::string(text.substr(pos)), US_PER_SECOND);
    }
  }
  if (hour > 23 || minute > 59 || second > 59) throw std::invalid_argument("no such time of day");
  const auto seconds = static_cast<std::uint64_t>((hour * 60 + minute) * 60 + second);
  TimeBound bound;
  bound.us = seconds * US_PER_SECOND + fraction_us;
  bound.time_of_day = true;
  return bound;
}

}  // namespace

TimeBound parse_time(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("empty");
  if (text.front() == '+') {
    try {
      return {decimal_us(text.substr(1), US_PER_SECOND), true};
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("+SECONDS after the first frame: ") + e.what());
    }
  }
  if (text.size() >= 5 && is_digit(text[0]) && text[4] == '-') return local_date_time(text);
  if (text.size() >= 3 && is_digit(text[0]) && text[2] == ':') return time_of_day(text);
  if (text.front() == '-') throw std::invalid_argument("before 1970");
  try {
    return {decimal_us(text, US_PER_SECOND), false};
  } catch (const std::invalid_argument& e) {
    if (std::string_view(e.what()) != "not a number") throw;
    throw std::invalid_argument("neither seconds since 1970, a date and time, a time of day, nor +SECONDS");
  }
}

std::uint64_t parse_step(std::string_view text) {
  std::uint64_t scale = US_PER_SECOND;
  std::string_view number = text;
  // The longer units first: "ms" and "us" also end in "s".
  if (number.ends_with("ms")) {
    scale = 1000;
    number.remove_suffix(2);
  } else if (number.ends_with("us")) {
    scale = 1;
    number.remove_suffix(2);
  } else if (number.ends_with("µs")) {
    scale = 1;
    number.remove_suffix(std::string_view("µs").size());
  } else if (number.ends_with("s")) {
    number.remove_suffix(1);
  }
  if (!number.empty() && number.front() == '-') throw std::invalid_argument("negative");
  std::uint64_t us = 0;
  try {
    us = decimal_us(number, scale);
  } catch (const std::invalid_argument& e) {
    if (std::string_view(e.what()) != "not a number") throw;
    throw std::invalid_argument("not a step such as 10ms, 0.01, 1s or 500us");
  }
  if (us == 0) throw std::invalid_argument("zero");
  return us;
}

}  // namespace tavrel
