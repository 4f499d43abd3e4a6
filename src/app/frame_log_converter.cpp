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
#include "decode/unique_names.h"
#include "framelog/frame_log.h"
#include "framelog/raw_table.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/wide_table.h"

namespace tavrel {

namespace {

constexpr std::string_view RULE = "============================================================";
static_assert(RULE.size() == 60);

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
    : FrameLogConverter(std::vector<std::string>{dbc_path}, report, dbc_options, j1939) {}

FrameLogConverter::FrameLogConverter(const std::string& dbc_path, std::ostream& report,
                                     std::unique_ptr<ProgressSink> progress,
                                     const DbcReadOptions& dbc_options, bool j1939)
    : FrameLogConverter(std::vector<std::string>{dbc_path}, report, std::move(progress), dbc_options, j1939) {
}

FrameLogConverter::FrameLogConverter(const std::vector<std::string>& dbc_paths, std::ostream& report,
                                     const DbcReadOptions& dbc_options, bool j1939)
    : FrameLogConverter(dbc_paths, report, TerminalProgress::on_standard_error(), dbc_options, j1939) {}

FrameLogConverter::FrameLogConverter(const std::vector<std::string>& dbc_paths, std::ostream& report,
                                     std::unique_ptr<ProgressSink> progress,
                                     const DbcReadOptions& dbc_options, bool j1939)
    : FrameLogConverter(load(dbc_paths, dbc_options), dbc_paths, report, std::move(progress), j1939) {}

FrameLogConverter::Loaded FrameLogConverter::load(const std::vector<std::string>& dbc_paths,
                                                  const DbcReadOptions& dbc_options) {
  if (dbc_paths.empty()) throw DbcError("no DBC file given");
  // Every file is loaded before a line is printed: one that cannot be read stops the run with no
  // database reported as loaded.
  std::vector<Database> databases;
  Loaded loaded;
  for (const std::string& path : dbc_paths) {
    databases.push_back(load_dbc(path, dbc_options));
    loaded.counts.emplace_back(databases.back().messages().size(), databases.back().signal_count());
  }
  loaded.db = merge_databases(std::move(databases), dbc_paths);
  return loaded;
}

FrameLogConverter::FrameLogConverter(Loaded loaded, const std::vector<std::string>& dbc_paths,
                                     std::ostream& report, std::unique_ptr<ProgressSink> progress, bool j1939)
    : db_(std::move(loaded.db)),
      matcher_(db_, j1939),
      report_(report),
      progress_(std::move(progress)),
      warnings_(db_.warnings()) {
  // What matching found concerns the database as a whole, of one file or of several.
  std::string source = dbc_paths.front();
  for (std::size_t i = 1; i < dbc_paths.size(); ++i) source += ", " + dbc_paths[i];
  for (const std::string& warning : matcher_.warnings())
    warnings_.push_back(source + ": warning: " + warning);
  for (std::size_t i = 0; i < dbc_paths.size(); ++i) {
    report_ << "✓ DBC 파일 로드: " << dbc_paths[i] << '\n'
            << "  - 메시지 수: " << loaded.counts[i].first << '\n'
            << "  - 시그널 수: " << loaded.counts[i].second << '\n';
  }
  if (dbc_paths.size() > 1) {
    report_ << "✓ DBC 파일 " << dbc_paths.size() << "개 합계\n"
            << "  - 메시지 수: " << db_.messages().size() << '\n'
            << "  - 시그널 수: " << db_.signal_count() << '\n';
  }
}

void FrameLogConverter::convert(const std::string& bin_path, const std::string& output_path,
                                OutputFormat format, bool apply_value_table, bool datetime_format,
                                const Shaping& shaping) {
  convert(bin_path, output_path, format, name_of(format), apply_value_table, datetime_format, shaping);
}

void FrameLogConverter::convert(const std::string& bin_path, const std::string& output_path,
                                std::string_view format_name, bool apply_value_table, bool datetime_format,
                                const Shaping& shaping) {
  convert(bin_path, output_path, parse_output_format(format_name), format_name, apply_value_table,
          datetime_format, shaping);
}

void FrameLogConverter::convert(const std::string& bin_path, const std::string& output_path,
                                std::optional<OutputFormat> format, std::string_view format_name,
                                bool apply_value_table, bool datetime_format, const Shaping& shaping) {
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

  if (!shaping.window.open()) {
    report_ << "  - 구간 내 메시지: " << log.in_window << "/" << log.frames << " 개\n";
    if (log.in_window == 0) {
      report_ << "✗ 메시지가 없습니다.\n";
      return;
    }
  }

  try {
    if (format == OutputFormat::Raw) {
      if (guard_ != nullptr) guard_->check_file(output_path);
      to_raw_csv(messages, output_path, shaping.layout.datetime_style);
      if (guard_ != nullptr) guard_->record_file(output_path);
    } else {
      const DecodedData decoded = decode_messages(messages, apply_value_table);
      if (decoded.empty()) {
        report_ << "✗ 디코딩된 데이터가 없습니다.\n";
        return;
      }
      if (!format) {
        report_ << "✗ 알 수 없는 형식: " << format_name << '\n';
        return;
      }
      write_output(decoded, output_path, *format, datetime_format, shaping.layout);
    }
  } catch (const std::bad_alloc&) {
    std::throw_with_nested(std::runtime_error(bin_path + " is too large for memory: no room to convert its " +
                                              std::to_string(messages.size()) + " frames"));
  }

  report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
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

void FrameLogConverter::to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path,
                                   DateTimeStyle datetime_style) {
  tavrel::to_raw_csv(messages, output_path, report_, *progress_, output_, datetime_style);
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
