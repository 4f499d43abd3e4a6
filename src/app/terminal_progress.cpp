#include "app/terminal_progress.h"

#include <unistd.h>  // isatty, write

#include <cerrno>
#include <cstdio>

#include "app/console_report.h"

namespace tavrel {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
// Back to the start of the line and erase it (ANSI "erase in line", understood by every terminal
// emulator); sent only when the line goes to a terminal.
constexpr char ERASE_LINE[] = "\r\x1b[K";

}  // namespace

std::string remaining_time(std::uint64_t done, std::uint64_t total, double elapsed_s) {
  if (done >= total || elapsed_s < MIN_ELAPSED_S || done * 100 < total) return {};
  const double left_s = elapsed_s * static_cast<double>(total - done) / static_cast<double>(done);
  if (!(left_s < 360'000.0)) return {};  // beyond 99 hours the figure helps nobody
  const auto seconds = static_cast<unsigned>(left_s) + (left_s > static_cast<unsigned>(left_s) ? 1 : 0);
  char text[16];
  const int n = seconds >= 3600 ? std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600,
                                                seconds / 60 % 60, seconds % 60)
                                : std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return std::string(text, static_cast<std::size_t>(n));
}

std::unique_ptr<ProgressSink> TerminalProgress::on_standard_error() {
  return std::make_unique<TerminalProgress>(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
}

bool TerminalProgress::begin(Stage stage, std::uint64_t total) {
  if (!terminal_ || total < PROGRESS_MIN_ITEMS) return false;
  stage_ = stage_name(stage);
  unit_ = stage_unit(stage);
  total_ = total;
  drawn_ = false;
  start_ = std::chrono::steady_clock::now();
  last_draw_ = start_;
  return true;
}

void TerminalProgress::advanced(std::uint64_t done_count) noexcept {
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_draw_ < REDRAW_INTERVAL) return;
  last_draw_ = now;

  const std::uint64_t done = done_count < total_ ? done_count : total_;
  const auto percent = static_cast<unsigned>(total_ == 0 ? 100 : done * 100 / total_);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  // The rate as a whole number with thousands separators: "3,120,000".
  char digits[24];
  const int count = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(rate));
  char rate_text[32];
  std::size_t r = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) rate_text[r++] = ',';
    rate_text[r++] = digits[i];
  }
  rate_text[r] = '\0';

  // The time left, once the rate so far tells it. Formed in a fixed buffer: the line is drawn from
  // a noexcept function ten times a second.
  char left[48] = "";
  if (done > 0 && done < total_ && seconds >= MIN_ELAPSED_S && done * 100 >= total_) {
    try {
      const std::string text = remaining_time(done, total_, seconds);
      if (!text.empty()) std::snprintf(left, sizeof left, ", 남은 시간 %s", text.c_str());
    } catch (...) {  // no memory for a dozen bytes: the line goes without it
    }
  }

  // "\r", the line, then erase whatever a longer earlier line left to its right.
  char line[320];
  const int n = std::snprintf(line, sizeof line, "\r%.150s %u%% (%s %.40s/초%s)\x1b[K", stage_.c_str(),
                              percent, rate_text, unit_.c_str(), left);
  if (n <= 0) return;
  write_out(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
  drawn_ = true;
}

void TerminalProgress::end() noexcept {
  if (drawn_) write_out(ERASE_LINE, sizeof ERASE_LINE - 1);
  drawn_ = false;
}

void TerminalProgress::write_out(const char* text, std::size_t size) noexcept {
  // The line is decoration: a failed write is dropped, never reported, and never stops the stage.
  while (size > 0) {
    const ssize_t n = ::write(fd_, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace tavrel
