#include "app/frame_log_converter.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>  // std::bad_alloc
#include <stdexcept>
#include <string_view>

#include "app/output_guard.h"
#include "app/terminal_progress.h"
#include "csv/local_time.h"
#include "decode/decode_messages.h"
#include "framelog/frame_log.h"
#include "output/output_file.h"
#include "tables/held_rows.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/raw_table.h"
#include "tables/wide_table.h"

namespace tavrel {

namespace {

constexpr std::string_view RULE = "============================================================";
static_assert(RULE.size() == 60);

// A raster writes a row at every step whatever the frames: across a clock that jumped (from 1970 to
// 2024 at 1 s) or a record torn by a power loss, that is billions of rows, enough to fill any disk.
// A raster of more rows than this, and more than RASTER_ROWS_PER_FRAME a frame, is refused before
// its table is begun.
constexpr std::uint64_t RASTER_ROWS_ALLOWED = 10'000'000;
constexpr std::uint64_t RASTER_ROWS_PER_FRAME = 100;

__extension__ using RowCount = unsigned __int128;  // 2^64 rows and more, summed over tables

std::string decimal(RowCount n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return digits;
}

std::string step_text(std::uint64_t raster_us) {
  if (raster_us % 1'000'000 == 0) return std::to_string(raster_us / 1'000'000) + "s";
  if (raster_us % 1'000 == 0) return std::to_string(raster_us / 1'000) + "ms";
  return std::to_string(raster_us) + "us";
}

/// Throws when the raster `raster_us` would write far more rows than `decoded` has frames: one
/// table of all messages (wide) or one per message.
void check_raster_rows(const DecodedData& decoded, OutputFormat format, std::uint64_t raster_us) {
  RowCount rows = 0;
  RowCount frames = 0;
  for (const MessageSeries& series : decoded) frames += series.timestamps_us.size();
  if (format == OutputFormat::Message) {
    for (const MessageSeries& series : decoded) {
      const auto beyond = raster_rows_beyond_first(std::span(&series, 1), raster_us);
      if (beyond) rows += *beyond + RowCount{1};
    }
  } else if (const auto beyond = raster_rows_beyond_first(decoded, raster_us)) {
    rows = *beyond + RowCount{1};
  }
  if (rows <= RASTER_ROWS_ALLOWED || rows <= frames * RASTER_ROWS_PER_FRAME) return;
  throw std::runtime_error(
      "--raster " + step_text(raster_us) + " would write " + decimal(rows) + " rows for " + decimal(frames) +
      " frames; keep the span that matters with --start and --end, or take a longer step");
}

}  // namespace

std::string format_duration(std::uint64_t first_us, std::uint64_t last_us) {
  // The span is taken between the frame times in seconds, the doubles that decoding and the tables
  // use too, so the summary and the tables never disagree about a frame's time.
  const double start = static_cast<double>(first_us) / 1e6;
  const double end = static_cast<double>(last_us) / 1e6;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, end - start, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

FrameLogConverter::FrameLogConverter(const Configuration& configuration, std::ostream& report,
                                     std::unique_ptr<ProgressSink> progress, OutputGuard* guard)
    : db_(load_dbc(configuration.dbc, DbcReadOptions{configuration.dbc_encoding})),
      matcher_(db_, configuration.j1939),
      report_(report),
      console_(report),
      progress_(progress != nullptr ? std::move(progress) : TerminalProgress::on_standard_error()),
      guard_(guard),
      warnings_(db_.warnings()) {
  for (const std::string& warning : matcher_.warnings()) {
    warnings_.push_back(configuration.dbc + ": warning: " + warning);
  }
  if (const SignalSelection* selection = selection_for(configuration.signals))
    unmatched_ = selection->unmatched();
  report_ << "✓ DBC 파일 로드: " << configuration.dbc << '\n'
          << "  - 메시지 수: " << db_.messages().size() << '\n'
          << "  - 시그널 수: " << db_.signal_count() << '\n';
}

const SignalSelection* FrameLogConverter::selection_for(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return nullptr;
  if (!selection_ || patterns != patterns_) {
    selection_.emplace(db_, patterns, &matcher_);
    patterns_ = patterns;
  }
  return &*selection_;
}

void FrameLogConverter::convert(const Configuration& configuration, const std::string& input,
                                const std::string& output) {
  report_ << '\n' << RULE << '\n' << "Tavrel CAN bin → CSV 변환\n" << RULE << '\n';
  const SignalSelection* selection = selection_for(configuration.signals);

  // Reading keeps only the frames asked for: those inside the window and, with chosen signals,
  // those of the chosen messages' identifiers. A J1939 message's frames carry any priority and
  // sender: then reading keeps every frame and decoding picks them out. The log's own counts and
  // times still describe all of it.
  FrameFilter filter{configuration.window, std::nullopt};
  if (selection != nullptr) {
    std::vector<std::uint32_t> ids;
    bool by_id = true;
    const std::vector<Message>& messages = db_.messages();
    for (std::size_t k = 0; k < messages.size(); ++k) {
      if (!selection->has_signals(k)) continue;
      if (matcher_.matches_by_pgn(k)) by_id = false;
      if (db_.find(messages[k].frame_id) == &messages[k]) ids.push_back(messages[k].frame_id);
    }
    std::sort(ids.begin(), ids.end());
    if (by_id) filter.can_ids = std::move(ids);
  }
  LogSummary log;
  std::vector<CANMessage> messages = read_bin_file(input, console_, filter, log);
  if (log.frames == 0) {
    report_ << "✗ 메시지가 없습니다.\n";
    return;
  }

  // First and last in file order, not the extremes: a log whose clock stepped back shows a
  // negative span. A time beyond the date range (a record torn by a power loss, say) is shown in
  // seconds.
  LocalTimeFormatter local_time;
  const auto run_time = [&local_time](std::uint64_t timestamp_us) {
    return local_time.run_time(timestamp_us).value_or(exact_seconds(timestamp_us) + " 초");
  };
  report_ << "  - 시작 시간: " << run_time(log.first_us) << '\n';
  report_ << "  - 종료 시간: " << run_time(log.last_us) << '\n';
  report_ << "  - 기간: " << format_duration(log.first_us, log.last_us) << " 초\n";

  if (!configuration.window.open()) {
    report_ << "  - 구간 내 메시지: " << log.in_window << "/" << log.frames << " 개\n";
    if (log.in_window == 0) {
      report_ << "✗ 메시지가 없습니다.\n";
      return;
    }
  }

  (void)take_kept_part();  // what an earlier conversion kept has been told already
  try {
    if (configuration.format == OutputFormat::Raw) {
      if (guard_ != nullptr) guard_->check_file(output);
      to_raw_csv(messages, output, console_, *progress_, output_options(configuration));
      if (guard_ != nullptr) guard_->record_file(output);
    } else {
      const DecodedData decoded = decode_messages(db_, matcher_, messages, configuration.value_labels,
                                                  console_, *progress_, selection);
      if (decoded.empty()) {
        report_ << "✗ 디코딩된 데이터가 없습니다.\n";
        return;
      }
      write_output(configuration, decoded, output);
    }
  } catch (const std::bad_alloc&) {
    // Memory may have run out while a table was being written; its part written is then kept.
    const std::string kept = take_kept_part();
    std::throw_with_nested(std::runtime_error(input + " is too large for memory: no room to convert its " +
                                              std::to_string(messages.size()) + " frames" +
                                              (kept.empty() ? "" : " (" + kept + ")")));
  }

  report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
}

void FrameLogConverter::write_output(const Configuration& configuration, const DecodedData& decoded,
                                     const std::string& output) {
  const bool datetime = configuration.datetime;
  const TableLayout& layout = configuration.layout;
  const OutputOptions options = output_options(configuration);
  if (layout.raster_us) check_raster_rows(decoded, configuration.format, *layout.raster_us);
  if (configuration.format == OutputFormat::Message) {
    if (guard_ != nullptr) guard_->check_directory(output);
    const OutputFileCheck check = [this](const std::string& path) {
      if (guard_ != nullptr) guard_->check_file(path);
    };
    try {
      to_message_csv(decoded, output, datetime, console_, layout, *progress_, check, options);
    } catch (...) {
      // Tables written before the failure are there: no later input may mix its own with them.
      if (guard_ != nullptr) guard_->record_directory(output);
      throw;
    }
    if (guard_ != nullptr) guard_->record_directory(output);
    return;
  }
  if (guard_ != nullptr) guard_->check_file(output);
  if (configuration.format == OutputFormat::Wide) {
    to_wide_csv(decoded, output, datetime, console_, layout, *progress_, options);
  } else {
    to_long_csv(decoded, output, datetime, console_, layout, *progress_, options);
  }
  if (guard_ != nullptr) guard_->record_file(output);
}

OutputOptions FrameLogConverter::output_options(const Configuration& configuration) const {
  OutputOptions options = configuration.output_options;
  // A part kept after a failed write must not land on what the guard protects either.
  if (guard_ != nullptr) {
    options.is_protected = [guard = guard_](const std::string& path) { return guard->protects(path); };
  }
  return options;
}

}  // namespace tavrel
