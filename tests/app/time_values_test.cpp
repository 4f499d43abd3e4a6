/*
 * Checks parse_time and parse_step with tables that pair an input text with the exact microseconds
 * or the refusal it must give. Accepted rows compare numbers; refused rows go through reason_of,
 * which turns the thrown std::invalid_argument into its message so that a fragment can be searched
 * for. Seconds, dates and + offsets are checked as parsed, while a bare time of day is first
 * parsed and then completed by resolve with the time of the log's first frame. Local times depend
 * on the zone, so the parse_time tests set up a ScopedTimeZone for each row before parsing.
 */
#include "app/time_values.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "scoped_time_zone.h"

namespace tavrel {
namespace {

// Returns the message of the std::invalid_argument that parse throws; another exception type is
// not caught here and fails the test. The pointer returns void, so parsers with different result
// types share this helper through small lambdas that drop the result.
std::string reason_of(void (*parse)(std::string_view), std::string_view text) {
  try {
    parse(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  // No expected fragment occurs in this text, so a wrongly accepted input fails the search and the
  // failure output shows why.
  return "(accepted)";
}

TEST(TimeValues, ReadsSecondsOffsetsAndLocalDatesToTheMicrosecond) {
  struct Case {
    const char* zone;
    std::string_view text;
    TimeBound expected;
  };
  // The digit separator stands between seconds and microseconds, so .25 becomes '250000. The row
  // ending in 551615 is 2^64 - 1, the last value a std::uint64_t holds; one microsecond more is in
  // the table of refusals. The two Berlin rows are one hour apart on the clock but 7200 s apart in
  // fact, because the repeated hour lies between them.
  const Case cases[] = {
      {"UTC", "1710462600.25", {1710462600'250000, false}},
      {"UTC", "1710462600", {1710462600'000000, false}},
      {"UTC", "0.000001", {1, false}},
      {"UTC", ".5", {500000, false}},
      // Digits past the microsecond are fine while they are zeros (a Timestamp cell pasted whole).
      {"UTC", "12.3456780000", {12'345678, false}},
      // 0.1 has no exact binary form; the digits are read, not a double.
      {"UTC", "1710462600.1", {1710462600'100000, false}},
      {"UTC", "18446744073709.551615", {18446744073709551615u, false}},
      {"UTC", "+90", {90'000000, true}},
      {"UTC", "+0.5", {500000, true}},
      {"UTC", "+0", {0, true}},
      {"UTC", "2024-03-15 00:30:00", {1710462600'000000, false}},
      {"UTC", "2024-03-15T00:30:00.250", {1710462600'250000, false}},
      {"UTC", "2024-03-15 00:30:00.000001", {1710462600'000001, false}},
      {"UTC", "2024-03-15 00:30", {1710462600'000000, false}},
      {"UTC", "2024-03-15", {1710460800'000000, false}},
      {"UTC", "2024-02-29 23:59:59.999999", {1709251199'999999, false}},
      {"UTC", "1970-01-01 00:00:00", {0, false}},
      {"Asia/Seoul", "2024-03-15 00:30:00", {1710430200'000000, false}},
      // The hour a clock change repeats: its first pass (summer time) is meant.
      {"Europe/Berlin", "2024-10-27 02:30:00", {1729989000'000000, false}},
      {"Europe/Berlin", "2024-10-27 03:30:00", {1729996200'000000, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::string(c.text));
    test::ScopedTimeZone zone(c.zone);
    const TimeBound got = parse_time(c.text);
    EXPECT_EQ(got.us, c.expected.us);
    EXPECT_EQ(got.after_first_frame, c.expected.after_first_frame);
    EXPECT_FALSE(got.time_of_day);
  }
}

TEST(TimeValues, ReadsTimesOfDayAndPlacesThemOnTheDateOfTheFirstFrame) {
  struct Case {
    const char* zone;
    std::string_view text;
    std::uint64_t first_us;  // the log's first frame
    std::uint64_t instant_us;
  };
  // With a first frame at 08:00, 08:05 adds 300 s. A time earlier than the first frame stays on
  // that date instead of moving to the next day: the Seoul row goes back from 17:00 to 08:05,
  // which is 32100 s.
  const Case cases[] = {
      {"UTC", "08:05:00", 1772352000'000000, 1772352300'000000},  // 2026-03-01 08:00 UTC
      {"UTC", "08:05:00.5", 1772352000'000000, 1772352300'500000},
      {"UTC", "08:05", 1772352000'000000, 1772352300'000000},
      {"UTC", "00:00:00.000001", 1772352000'000000, 1772323200'000001},  // before the first frame
      {"UTC", "23:59:59.999999", 1772352000'000000, 1772409599'999999},
      // The date is the first frame's local date: 2026-03-01 08:00 UTC is 17:00 in Seoul.
      {"Asia/Seoul", "08:05:00", 1772352000'000000, 1772319900'000000},
      // Berlin, 2024-10-27: 02:30 comes twice and the first counts; 03:30 comes once, in winter time.
      {"Europe/Berlin", "02:30:00", 1729990800'000000, 1729989000'000000},
      {"Europe/Berlin", "03:30:00", 1729990800'000000, 1729996200'000000},
      // 2024-03-31 skips 02:30: read as the time zone library moves it, an hour on.
      {"Europe/Berlin", "02:30:00", 1711846800'000000, 1711848600'000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::string(c.text));
    test::ScopedTimeZone zone(c.zone);
    const TimeBound got = parse_time(c.text);
    EXPECT_TRUE(got.time_of_day);
    EXPECT_EQ(got.resolve(c.first_us), c.instant_us);
  }
}

TEST(TimeValues, RejectsTimesWithTheReason) {
  struct Case {
    const char* zone;
    std::string_view text;
    std::string_view reason;
  };
  // Reasons are fragments of the message, not whole messages. The skipped Berlin hour is refused
  // when a full date is given, although the same clock time without a date is moved on by resolve.
  const Case cases[] = {
      {"UTC", "", "empty"},
      {"UTC", "abc", "neither seconds since 1970"},
      {"UTC", "12.5s", "neither seconds since 1970"},
      {"UTC", "1e9", "neither seconds since 1970"},
      {"UTC", "-5", "before 1970"},
      {"UTC", "1.0000001", "finer than a microsecond"},
      {"UTC", "18446744073709.551616", "too large"},
      {"UTC", "99999999999999999999", "too large"},
      {"UTC", "+", "+SECONDS after the first frame: not a number"},
      {"UTC", "+-3", "+SECONDS after the first frame"},
      {"UTC", "2024-13-01", "no such date"},
      {"UTC", "2023-02-29 00:00:00", "no such date"},
      {"UTC", "2024-03-15 24:00:00", "no such date"},
      {"UTC", "2024-03-15 00:60", "no such date"},
      {"UTC", "1969-12-31 23:59:59", "no such date"},
      {"UTC", "2024-3-15", "not a date and time"},
      {"UTC", "2024-03-15 0:30:00", "not a date and time"},
      {"UTC", "2024-03-15_00:30:00", "not a date and time"},
      {"UTC", "2024-03-15 00:30:00,5", "not a date and time"},
      {"UTC", "2024-03-15 00:30:00.1234567", "finer than a microsecond"},
      {"UTC", "24:00:00", "no such time of day"},
      {"UTC", "08:60", "no such time of day"},
      {"UTC", "08:05:00,5", "not a time of day"},
      {"UTC", "08:05:0", "not a time of day"},
      {"UTC", "08:05:00.1234567", "finer than a microsecond"},
      // The hour skipped when summer time starts does not exist.
      {"Europe/Berlin", "2024-03-31 02:30:00", "no such local time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::string(c.text));
    test::ScopedTimeZone zone(c.zone);
    const std::string reason = reason_of([](std::string_view t) { parse_time(t); }, c.text);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(TimeValues, ReadsStepsAsWholeMicroseconds) {
  struct Case {
    std::string_view text;
    std::uint64_t us;  // 0: rejected
    std::string_view reason;
  };
  // A number without a unit counts seconds, so 0.01 and 10ms both give 10'000. The limit is a
  // whole microsecond, not a number of decimals: 0.001ms is 1 and passes, 0.5us is refused.
  const Case cases[] = {
      {"10ms", 10'000, ""},
      {"0.01", 10'000, ""},
      {"1s", 1'000'000, ""},
      {"500us", 500, ""},
      {"500µs", 500, ""},
      {"0.5ms", 500, ""},
      {"2.000001", 2'000'001, ""},
      {"1", 1'000'000, ""},
      {"0.001ms", 1, ""},
      {"3600s", 3'600'000'000, ""},
      {"0", 0, "zero"},
      {"0ms", 0, "zero"},
      {"0.0000001", 0, "finer than a microsecond"},
      {"0.5us", 0, "finer than a microsecond"},
      {"-1", 0, "negative"},
      {"-10ms", 0, "negative"},
      {"10 ms", 0, "not a step"},
      {"10min", 0, "not a step"},
      {"ms", 0, "not a step"},
      {"", 0, "not a step"},
      {"1e-3", 0, "not a step"},
      {"99999999999999999999us", 0, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Zero can mark a refused row because a step of zero is itself refused. Such a row needs a
    // non-empty reason: find("") succeeds on any text, so the check would pass without testing
    // anything.
    if (c.us != 0) {
      EXPECT_EQ(parse_step(c.text), c.us);
    } else {
      const std::string reason = reason_of([](std::string_view t) { parse_step(t); }, c.text);
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace tavrel
