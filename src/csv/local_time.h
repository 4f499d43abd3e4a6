#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel {

/// Local date and time texts of frame times, in the machine's time zone (TZ honoured).
/// Converts a local time once per distinct second and reuses it for frames in the same second.
/// Throws std::runtime_error for a time outside the supported date range (years 1 to 9999).
class LocalTimeFormatter {
 public:
  /// Reads the time zone (TZ) afresh.
  LocalTimeFormatter();

  /// Length of every DateTime cell.
  static constexpr std::size_t DATETIME_SIZE = 23;

  /// DateTime cell: "YYYY-mm-dd HH:MM:SS.mmm", milliseconds cut, not rounded. The view stays
  /// valid until the next call; it is always DATETIME_SIZE long.
  std::string_view datetime_cell(std::uint64_t timestamp_us);

  /// The run's start and end lines: "YYYY-mm-dd HH:MM:SS" plus ".ffffff" unless the
  /// microsecond part is zero.
  std::string run_time(std::uint64_t timestamp_us);

 private:
  /// Fills text_ with the local date and time of the second that holds `timestamp_us`.
  void load_second(std::uint64_t timestamp_us);

  std::int64_t cached_second_;
  char text_[32];  // "YYYY-mm-dd HH:MM:SS.mmm" for the cached second
};

}  // namespace tavrel
