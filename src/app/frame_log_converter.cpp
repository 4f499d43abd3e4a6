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
#include "csv/cells.h"
#include "csv/local_time.h"
#include "decode/decode_messages.h"
#include "framelog/frame_log.h"
#include "framelog/id_census.h"
#include "framelog/raw_table.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/wide_table.h"

namespace tavrel {

namespace {

constexpr std::string_view RULE = "============================================================";
static_assert(RULE.size() == 60);

constexpr std::string_view NO_FRAMES = "메시지가 없습니다.";
/// Unknown identifiers named when nothing decodes.
constexpr std::size_t MOST_FREQUENT_UNKNOWN = 5;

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

FrameLogConverter::FrameLogConverter(const std::string& dbc_path, std::ostream& report,
                                     const DbcReadOptions& dbc_options, bool j1939)
    : FrameLogConverter(dbc_path, report, TerminalProgress::on_standard_error(), dbc_options, j1939) {}

FrameLogConverter::FrameLogConverter(const std::string& dbc_path, std::ostream& report,
                                     std::unique_ptr<ProgressSink> progress,
                                     const DbcReadOptions& dbc_options, bool j1939)
    : db_(load_dbc(dbc_path, dbc_options)),
      matcher_(db_, j1939),
      report_(report),
      progress_(std::move(progress)),
      warnings_(db_.warnings()) {
  for (const std::string& warning : matcher_.warnings())
    warnings_.push_back(dbc_path + ": warning: " + warning);
  report_ << "✓ DBC 파일 로드: " << dbc_path << '\n'
          << "  - 메시지 수: " << db_.messages().size() << '\n'
          << "  - 시그널 수: " << db_.signal_count() << '\n';
}

ConversionResult FrameLogConverter::convert(const std::string& bin_path, const std::string& output_path,
                                            OutputFormat format, bool apply_value_table, bool datetime_format,
                                            const Shaping& shaping) {
  return convert(bin_path, output_path, format, name_of(format), apply_value_table, datetime_format, shaping);
}

ConversionResult FrameLogConverter::convert(const std::string& bin_path, const std::string& output_path,
                                            std::string_view format_name, bool apply_value_table,
                                            bool datetime_format, const Shaping& shaping) {
  return convert(bin_path, output_path, parse_output_format(format_name), format_name, apply_value_table,
                 datetime_format, shaping);
}

ConversionResult FrameLogConverter::convert(const std::string& bin_path, const std::string& output_path,
                                            std::optional<OutputFormat> format, std::string_view format_name,
                                            bool apply_value_table, bool datetime_format,
                                            const Shaping& shaping) {
  report_ << '\n' << RULE << '\n' << "Tavrel CAN bin → CSV 변환\n" << RULE << '\n';

  // With a window or chosen signals, reading keeps only the frames asked for; the log's own
  // counts and times still describe all of it.
  std::vector<CANMessage> messages;
  LogSummary log;
  if (shaping.window.open() && !selection_) {
    messages = read_bin_file(bin_path);
    log.frames = log.in_window = messages.size();
    if (!messages.empty()) {
      log.first_us = messages.front().timestamp_us;
      log.last_us = messages.back().timestamp_us;
    }
  } else {
    FrameFilter filter{shaping.window, std::nullopt};
    if (selection_ && filter_by_id_) filter.can_ids = chosen_ids_;
    messages = tavrel::read_bin_file(bin_path, report_, filter, log);
  }
  if (log.frames == 0) return stop(NO_FRAMES);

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

  if (!shaping.window.open()) {
    report_ << "  - 구간 내 메시지: " << log.in_window << "/" << log.frames << " 개\n";
    if (log.in_window == 0) return stop(NO_FRAMES);
  }

  // Chosen signals whose messages have no frame in the log leave nothing to list.
  if (format == OutputFormat::Raw && messages.empty()) return stop(NO_FRAMES);
  try {
    if (format == OutputFormat::Raw) {
      if (guard_ != nullptr) guard_->check_file(output_path);
      to_raw_csv(messages, output_path);
      if (guard_ != nullptr) guard_->record_file(output_path);
    } else {
      const DecodedData decoded = decode_messages(messages, apply_value_table);
      std::size_t decoded_frames = 0;
      for (std::size_t k = 0; k < decoded.size(); ++k) decoded_frames += decoded[k].timestamps_us.size();
      if (decoded.empty()) {
        const ConversionResult stopped = stop("디코딩된 데이터가 없습니다.");
        explain_unknown_identifiers(messages, decoded_frames);
        return stopped;
      }
      explain_unknown_identifiers(messages, decoded_frames);
      if (!format) return stop("알 수 없는 형식: " + std::string(format_name));
      write_output(decoded, output_path, *format, datetime_format, shaping.layout);
    }
  } catch (const std::bad_alloc&) {
    std::throw_with_nested(std::runtime_error(bin_path + " is too large for memory: no room to convert its " +
                                              std::to_string(messages.size()) + " frames"));
  }

  report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
  return {};
}

ConversionResult FrameLogConverter::stop(std::string_view reason) {
  report_ << "✗ " << reason << '\n';
  return {false, std::string(reason)};
}

void FrameLogConverter::explain_unknown_identifiers(std::span<const CANMessage> frames, std::size_t decoded) {
  // Only when hardly anything decoded: the census costs a pass over the frames.
  if (frames.empty() || decoded * 100 >= frames.size()) return;
  IdCensus census;
  census.add(frames);
  std::vector<IdentifierCount> unknown;
  std::uint64_t unknown_frames = 0;
  for (const IdentifierCount& entry : census.by_identifier()) {
    if (matcher_.match(entry.can_id).message != MessageMatcher::NO_MESSAGE) continue;
    unknown.push_back(entry);
    unknown_frames += entry.frames;
  }
  if (unknown.empty()) return;  // the database knows every identifier: its frames did not decode
  // Most frames first; among equals, the lower identifier.
  std::stable_sort(unknown.begin(), unknown.end(),
                   [](const IdentifierCount& a, const IdentifierCount& b) { return a.frames > b.frames; });
  report_ << "  - DBC에 없는 ID:";
  const std::size_t shown = std::min<std::size_t>(unknown.size(), MOST_FREQUENT_UNKNOWN);
  for (std::size_t i = 0; i < shown; ++i) {
    report_ << (i == 0 ? " " : ", ") << format_can_id(unknown[i].can_id) << " (" << unknown[i].frames
            << "개)";
  }
  if (unknown.size() > shown) report_ << ", 외 ID " << unknown.size() - shown << "개";
  report_ << '\n';
  // The hint is worth giving only when the database knows almost none of the log's frames.
  if ((frames.size() - unknown_frames) * 100 < frames.size()) {
    report_ << "  - 힌트: 이 DBC가 이 로그의 데이터베이스가 아닐 수 있습니다 (로그의 ID 목록: -f ids)\n";
  }
}

void FrameLogConverter::write_output(const DecodedData& decoded, const std::string& output_path,
                                     OutputFormat format, bool datetime_format, const TableLayout& layout) {
  if (format == OutputFormat::Message) {
    if (guard_ == nullptr) {
      to_message_csv(decoded, output_path, datetime_format, layout);
      return;
    }
    guard_->check_directory(output_path);
    try {
      tavrel::to_message_csv(
          decoded, output_path, datetime_format, report_, layout, *progress_,
          [this](const std::string& path) { guard_->check_file(path); }, output_);
    } catch (...) {
      // Tables written before the failure are there: no later input may mix its own with them.
      guard_->record_directory(output_path);
      throw;
    }
    guard_->record_directory(output_path);
    return;
  }
  if (guard_ != nullptr) guard_->check_file(output_path);
  if (format == OutputFormat::Wide) {
    to_wide_csv(decoded, output_path, datetime_format, layout);
  } else if (format == OutputFormat::Long) {
    to_long_csv(decoded, output_path, datetime_format, layout);
  }  // Raw is written undecoded, before decoding
  if (guard_ != nullptr) guard_->record_file(output_path);
}

void FrameLogConverter::select_signals(SignalSelection selection) {
  // The identifiers whose frames belong to a message with a chosen signal: those that find it.
  // A J1939 message's frames carry any priority and sender: then reading keeps every frame and
  // decoding picks them out.
  chosen_ids_.clear();
  filter_by_id_ = true;
  const std::vector<Message>& messages = db_.messages();
  for (std::size_t k = 0; k < messages.size(); ++k) {
    if (selection.has_signals(k) && matcher_.matches_by_pgn(k)) filter_by_id_ = false;
    if (selection.has_signals(k) && db_.find(messages[k].frame_id) == &messages[k]) {
      chosen_ids_.push_back(messages[k].frame_id);
    }
  }
  std::sort(chosen_ids_.begin(), chosen_ids_.end());
  selection_.emplace(std::move(selection));
}

std::vector<CANMessage> FrameLogConverter::read_bin_file(const std::string& bin_path) {
  return tavrel::read_bin_file(bin_path, report_);
}

void FrameLogConverter::to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path) {
  tavrel::to_raw_csv(messages, output_path, report_, *progress_, output_);
}

DecodedData FrameLogConverter::decode_messages(std::span<const CANMessage> messages, bool apply_value_table) {
  return tavrel::decode_messages(db_, matcher_, messages, apply_value_table, report_, *progress_,
                                 selection_ ? &*selection_ : nullptr);
}

void FrameLogConverter::to_wide_csv(const DecodedData& decoded_data, const std::string& output_path,
                                    bool datetime_format, const TableLayout& layout) {
  tavrel::to_wide_csv(decoded_data, output_path, datetime_format, report_, layout, *progress_, output_);
}

void FrameLogConverter::to_long_csv(const DecodedData& decoded_data, const std::string& output_path,
                                    bool datetime_format, const TableLayout& layout) {
  tavrel::to_long_csv(decoded_data, output_path, datetime_format, report_, layout, *progress_, output_);
}

void FrameLogConverter::to_message_csv(const DecodedData& decoded_data, const std::string& output_dir,
                                       bool datetime_format, const TableLayout& layout) {
  tavrel::to_message_csv(decoded_data, output_dir, datetime_format, report_, layout, *progress_, {}, output_);
}

}  // namespace tavrel
