#include "csv/local_time.h"

#include <ctime>
#include <limits>

namespace tavrel {

namespace {

constexpr std::uint64_t US_PER_SECOND = 1'000'000;
constexpr std::int64_t NO_SECOND = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t SECOND_CHARS = 19;  // "YYYY-mm-dd HH:MM:SS"

static_assert(sizeof(std::time_t) >= 8, "frame times need a 64-bit time_t");

/// Writes `value` as exactly `width` decimal digits, zero-padded, and returns the end.
char* put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

/// Whether the second `second` has a local date in years 1 to 9999 (years past 9999 would no
/// longer fit the cell's four digits); fills `local` when it has.
bool local_date(std::int64_t second, std::tm& local) {
  const auto t = static_cast<std::time_t>(second);
  return ::localtime_r(&t, &local) != nullptr && local.tm_year >= 1 - 1900 && local.tm_year <= 9999 - 1900;
}

}  // namespace

std::string exact_seconds(std::uint64_t timestamp_us) {
  char fraction[6];
  put_digits(fraction, static_cast<unsigned>(timestamp_us % US_PER_SECOND), 6);
  return std::to_string(timestamp_us / US_PER_SECOND) + "." + std::string(fraction, sizeof fraction);
}

std::uint64_t last_dated_timestamp_us() {
  ::tzset();
  // 9999-12-31 23:59:59 UTC; local time zones lie within a day of it. The last second of the range
  // is found by halving that span, as dates only grow with time.
  constexpr std::int64_t LAST_UTC = 253'402'300'799;
  std::int64_t low = LAST_UTC - 2 * 86'400;   // dated in every zone
  std::int64_t high = LAST_UTC + 2 * 86'400;  // past the range in every zone
  std::tm local{};
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (local_date(middle, local) ? low : high) = middle;
  }
  return static_cast<std::uint64_t>(low) * US_PER_SECOND + (US_PER_SECOND - 1);
}

LocalTimeFormatter::LocalTimeFormatter(DateTimeStyle style)
    : style_(style), cached_second_(NO_SECOND), text_{} {
  static_assert(sizeof text_ >= MAX_DATETIME_SIZE);
  // localtime_r need not look at TZ again; read it once here, not once per frame.
  ::tzset();
}

void LocalTimeFormatter::load_second(std::uint64_t timestamp_us) {
  const auto second = static_cast<std::int64_t>(timestamp_us / US_PER_SECOND);
  std::tm local{};
  cached_second_ = second;
  cached_dated_ = local_date(second, local);
  if (!cached_dated_) return;
  char* p = text_;
  p = put_digits(p, static_cast<unsigned>(local.tm_year + 1900), 4);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(local.tm_mon + 1), 2);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(local.tm_mday), 2);
  *p++ = style_ == DateTimeStyle::Iso ? 'T' : ' ';
  p = put_digits(p, static_cast<unsigned>(local.tm_hour), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<unsigned>(local.tm_min), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<unsigned>(local.tm_sec), 2);
  *p++ = '.';  // the fraction follows per frame
  if (style_ == DateTimeStyle::Plain) {
    cell_size_ = DATETIME_SIZE;
    return;
  }
  p += 6;
  // The offset of this instant, so that the two readings of the hour a clock change repeats
  // differ, and any zone reads back without knowing it.
  const long offset = local.tm_gmtoff;
  *p++ = offset < 0 ? '-' : '+';
  const auto magnitude = static_cast<unsigned>(offset < 0 ? -offset : offset);
  p = put_digits(p, magnitude / 3600, 2);
  *p++ = ':';
  p = put_digits(p, magnitude / 60 % 60, 2);
  if (magnitude % 60 != 0) {
    *p++ = ':';
    p = put_digits(p, magnitude % 60, 2);
  }
  cell_size_ = static_cast<std::size_t>(p - text_);
}

std::string_view LocalTimeFormatter::datetime_cell(std::uint64_t timestamp_us) {
  if (static_cast<std::int64_t>(timestamp_us / US_PER_SECOND) != cached_second_) load_second(timestamp_us);
  if (!cached_dated_) return {text_, 0};  // a real address: callers may copy a fixed size from it
  if (style_ == DateTimeStyle::Iso) {
    put_digits(text_ + SECOND_CHARS + 1, static_cast<unsigned>(timestamp_us % US_PER_SECOND), 6);
  } else {
    // %f's six digits cut to three: the milliseconds, never rounded up.
    put_digits(text_ + SECOND_CHARS + 1, static_cast<unsigned>(timestamp_us % US_PER_SECOND / 1000), 3);
  }
  return {text_, cell_size_};
}

std::optional<std::string> LocalTimeFormatter::run_time(std::uint64_t timestamp_us) {
  if (static_cast<std::int64_t>(timestamp_us / US_PER_SECOND) != cached_second_) load_second(timestamp_us);
  if (!cached_dated_) return std::nullopt;
  std::string text(text_, SECOND_CHARS);
  if (const auto micros = static_cast<unsigned>(timestamp_us % US_PER_SECOND); micros != 0) {
    char fraction[7] = {'.'};
    put_digits(fraction + 1, micros, 6);
    text.append(fraction, sizeof fraction);
  }
  return text;
}

}  // namespace tavrel
