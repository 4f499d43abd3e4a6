#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel {

/// A single self-updating progress line on standard error for a long stage ("디코딩 42%
/// (3,120,000 프레임/초)"), redrawn in place with "\r" and erased (ANSI erase-in-line) when the stage
/// ends, so the console report on standard output reads the same with or without it. It shows
/// only when standard error is a terminal and the stage has at least PROGRESS_MIN_ITEMS items;
/// otherwise it does nothing.
///
/// tick() is meant for the innermost loop: it counts and looks at the clock only every
/// PROGRESS_CHECK_EVERY items, and redraws at most ten times a second.
///
///   Progress progress("디코딩", frames.size());
///   for (const CANMessage& frame : frames) { ...; progress.tick(); }
///   progress.finish();  // before the stage prints its result lines
class Progress {
 public:
  static constexpr std::uint64_t PROGRESS_MIN_ITEMS = 1'000'000;
  static constexpr std::uint64_t PROGRESS_CHECK_EVERY = 65'536;  // a power of two

  /// A line for `total` items on standard error when it is a terminal.
  Progress(std::string_view stage, std::uint64_t total, std::string_view unit = "프레임");
  /// The same on `fd`, shown when `terminal` is set (for tests and callers that decided already).
  Progress(std::string_view stage, std::uint64_t total, std::string_view unit, int fd, bool terminal);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  /// Clears the line if finish() was not called (the stage failed): the failure report then
  /// starts on a clean line.
  ~Progress();

  /// One more item done.
  void tick() {
    if ((++done_ & (PROGRESS_CHECK_EVERY - 1)) == 0 && shown_) update();
  }
  /// `count` more items done (for loops that advance in steps).
  void advance(std::uint64_t count) {
    const std::uint64_t before = done_;
    done_ += count;
    if (shown_ && (before / PROGRESS_CHECK_EVERY != done_ / PROGRESS_CHECK_EVERY)) update();
  }
  /// Removes the line. Further ticks draw nothing.
  void finish() noexcept;

  bool shown() const { return shown_; }
  std::uint64_t done() const { return done_; }

 private:
  void update() noexcept;
  void write_out(const char* text, std::size_t size) noexcept;

  std::string stage_;
  std::string unit_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  int fd_;
  bool shown_;
  bool drawn_ = false;  // a line is on the terminal now
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace tavrel
