#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/progress.h"

namespace tavrel {

/// Seconds a stage runs before its rate is trusted for an estimate of the time left.
inline constexpr double MIN_ELAPSED_S = 1.0;

/// The time a stage has left, "M:SS" or "H:MM:SS" (rounded up to whole seconds), once it can be
/// estimated from the rate so far: after `MIN_ELAPSED_S` seconds and one percent of the items.
/// Empty before that, and when nothing is left.
std::string remaining_time(std::uint64_t done, std::uint64_t total, double elapsed_s);

/// A single self-updating progress line for a long stage ("디코딩 42% (3,120,000 프레임/초, 남은
/// 시간 0:07)", the time left once remaining_time() can tell),
/// redrawn in place with "\r" and erased (ANSI erase-in-line) when the stage ends, so the console
/// report on standard output reads the same with or without it. It shows only on a terminal and
/// for stages of at least PROGRESS_MIN_ITEMS items, and redraws at most ten times a second.
class TerminalProgress final : public ProgressSink {
 public:
  static constexpr std::uint64_t PROGRESS_MIN_ITEMS = 1'000'000;

  /// The line on standard error when it is a terminal; nothing otherwise.
  static std::unique_ptr<ProgressSink> on_standard_error();

  /// The line on `fd`, shown when `terminal` is set (for tests and callers that decided already).
  TerminalProgress(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

  bool begin(Stage stage, std::uint64_t total) override;
  void advanced(std::uint64_t done) noexcept override;
  void end() noexcept override;

 private:
  void write_out(const char* text, std::size_t size) noexcept;

  int fd_;
  bool terminal_;
  std::string stage_;
  std::string unit_;
  std::uint64_t total_ = 0;
  bool drawn_ = false;  // a line is on the terminal now
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace tavrel
