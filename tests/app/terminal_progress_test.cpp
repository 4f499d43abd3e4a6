#include "app/terminal_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>

namespace tavrel {
namespace {

/// Everything a TerminalProgress wrote to its descriptor, captured through a pipe.
template <class Body>
std::string captured(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
  body(fds[1]);
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return text;
}

TEST(Progress, DrawsOneSelfUpdatingLineAndErasesItAtTheEnd) {
  const std::string text = captured([](int fd) {
    TerminalProgress terminal(fd, true);
    Progress progress(terminal, Stage::Decoding, 2'000'000);
    for (int i = 0; i < 2'000'000; ++i) progress.tick();
    progress.finish();
    progress.tick();  // after finish: nothing more
  });
  ASSERT_FALSE(text.empty());
  // Percent, then the rate as a whole number with thousands separators.
  EXPECT_TRUE(
      std::regex_search(text, std::regex(R"(^\r디코딩 \d{1,3}% \(\d{1,3}(,\d{3})* 프레임/초\)\x1b\[K)")))
      << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "the line must never scroll: " << text;
  const std::string erase = "\r\x1b[K";
  ASSERT_GE(text.size(), erase.size());
  EXPECT_EQ(text.substr(text.size() - erase.size()), erase);
}

TEST(Progress, StaysSilentOffTerminalsAndForShortStages) {
  struct Case {
    const char* name;
    std::uint64_t total;
    bool terminal;
  };
  const Case cases[] = {{"not a terminal", 5'000'000, false},
                        {"short stage", TerminalProgress::PROGRESS_MIN_ITEMS - 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = captured([&](int fd) {
      TerminalProgress terminal(fd, c.terminal);
      Progress progress(terminal, Stage::WideCsv, c.total);
      for (std::uint64_t i = 0; i < c.total; ++i) progress.tick();
      progress.finish();
    });
    EXPECT_EQ(text, "");
  }
}

TEST(Progress, ErasesItsLineWhenTheStageFails) {
  const std::string text = captured([](int fd) {
    try {
      TerminalProgress terminal(fd, true);
      Progress progress(terminal, Stage::RawCsv, 3'000'000);
      for (int i = 0; i < 1'500'000; ++i) progress.tick();
      throw std::runtime_error("disk full");
    } catch (const std::runtime_error&) {
    }
  });
  // The first line is drawn at the first report, 65,536 items of 3,000,000 done.
  EXPECT_NE(text.find(" 2% ("), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K");
}

// The time left from the rate so far, once a second and one percent of the stage have passed; whole
// seconds rounded up, hours shown only when there are some.
TEST(Progress, TellsTheTimeLeftOnceItCanEstimateIt) {
  struct Case {
    std::uint64_t done, total;
    double elapsed_s;
    const char* left;
  };
  const Case cases[] = {
      {500, 1000, 0.99, ""},      // too early to trust the rate
      {9, 1000, 5.0, ""},         // below one percent
      {10, 1000, 1.0, "1:39"},    // 99 s
      {500, 1000, 2.5, "0:03"},   // 2.5 s rounded up
      {1000, 1000, 9.0, ""},      // nothing left
      {1, 3, 1800.0, "1:00:00"},  // an hour
      {1, 100, 4000.0, ""},       // 110 hours: no figure
      {999, 1000, 999.0, "0:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total) + " after " +
                 std::to_string(c.elapsed_s));
    EXPECT_EQ(remaining_time(c.done, c.total, c.elapsed_s), c.left);
  }
}

}  // namespace
}  // namespace tavrel
