#include "csv/local_time.h"

#include <ctime>
#include <limits>
#include <stdexcept>

namespace tavrel {

namespace {

constexpr std::uint64_t US_PER_SECOND = 1'000'000;
constexpr std::int64_t NO_SECOND = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t SECOND_CHARS = 19;    // "YYYY-mm-dd HH:MM:SS"

static_assert(sizeof(std::time_t) >= 8, "frame times need a 64-bit time_t");

/// Writes `value` as exactly `width` decimal digits, zero-padded, and returns the end.
char* put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

/// The exact microsecond count as seconds ("18446744073709.551615"), for messages.
std::string exact_seconds(std::uint64_t timestamp_us) {
  char fraction[6];
  put_digits(fraction, static_cast<unsigned>(timestamp_us % US_PER_SECOND), 6);
  return std::to_string(timestamp_us / US_PER_SECOND) + "." + std::string(fraction, sizeof fraction);
}

}  // namespace

LocalTimeFormatter::LocalTimeFormatter() : cached_second_(NO_SECOND), text_{} {
  // localtime_r need not look at TZ again; read it once here, not once per frame.
  ::tzset();
}

void LocalTimeFormatter::load_second(std::uint64_t timestamp_us) {
  const auto second = static_cast<std::int64_t>(timestamp_us / US_PER_SECOND);
  const auto t = static_cast<std::time_t>(second);
  std::tm local{};
  // Years past 9999 would no longer fit the cell's four digits.
  if (::localtime_r(&t, &local) == nullptr || local.tm_year < 1 - 1900 || local.tm_year > 9999 - 1900) {
    cached_second_ = NO_SECOND;
    throw std::runtime_error("frame time " + exact_seconds(timestamp_us) +
                             " s is outside the supported date range (years 1 to 9999)");
  }
  char* p = text_;
  p = put_digits(p, static_cast<unsigned>(local.tm_year + 1900), 4);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(local.tm_mon + 1), 2);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(local.tm_mday), 2);
  *p++ = ' ';
  p = put_digits(p, static_cast<unsigned>(local.tm_hour), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<unsigned>(local.tm_min), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<unsigned>(local.tm_sec), 2);
  *p = '.';  // the milliseconds follow per frame
  cached_second_ = second;
}

std::string_view LocalTimeFormatter::datetime_cell(std::uint64_t timestamp_us) {
  if (static_cast<std::int64_t>(timestamp_us / US_PER_SECOND) != cached_second_) load_second(timestamp_us);
  // %f's six digits cut to three: the milliseconds, never rounded up.
  put_digits(text_ + SECOND_CHARS + 1, static_cast<unsigned>(timestamp_us % US_PER_SECOND / 1000), 3);
  return {text_, DATETIME_SIZE};
}

std::string LocalTimeFormatter::run_time(std::uint64_t timestamp_us) {
  if (static_cast<std::int64_t>(timestamp_us / US_PER_SECOND) != cached_second_) load_second(timestamp_us);
  std::string text(text_, SECOND_CHARS);
  if (const auto micros = static_cast<unsigned>(timestamp_us % US_PER_SECOND); micros != 0) {
    char fraction[7] = {'.'};
    put_digits(fraction + 1, micros, 6);
    text.append(fraction, sizeof fraction);
  }
  return text;
}

}  // namespace tavrel
