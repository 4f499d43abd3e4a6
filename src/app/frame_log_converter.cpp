#include "app/frame_log_converter.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>  // std::bad_alloc
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/output_guard.h"
#include "app/paths.h"
#include "app/terminal_progress.h"
#include "csv/cells.h"
#include "csv/local_time.h"
#include "dbc/unique_names.h"
#include "decode/decode_messages.h"
#include "decode/j1939_transport.h"
#include "framelog/frame_log.h"
#include "framelog/id_census.h"
#include "output/output_file.h"
#include "tables/held_rows.h"
#include "tables/ids_table.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/raw_table.h"
#include "tables/wide_table.h"

namespace tavrel {

namespace {

constexpr std::string_view RULE = "============================================================";
static_assert(RULE.size() == 60);

constexpr std::string_view NO_FRAMES = "메시지가 없습니다.";
/// Unknown identifiers named when hardly anything decodes.
constexpr std::size_t MOST_FREQUENT_UNKNOWN = 5;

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

FrameLogConverter::Loaded FrameLogConverter::load(const Configuration& configuration) {
  const std::vector<std::string>& paths = configuration.dbc;
  if (paths.empty()) throw DbcError("no DBC file given");
  // Every file is loaded before a line is printed: one that cannot be read stops the run with no
  // database reported as loaded.
  std::vector<Database> databases;
  Loaded loaded;
  for (const std::string& path : paths) {
    databases.push_back(load_dbc(path, DbcReadOptions{configuration.dbc_encoding}));
    loaded.counts.emplace_back(databases.back().messages().size(), databases.back().signal_count());
  }
  loaded.db = merge_databases(std::move(databases), paths);
  return loaded;
}

FrameLogConverter::FrameLogConverter(const Configuration& configuration, std::ostream& report,
                                     std::unique_ptr<ProgressSink> progress, OutputGuard* guard)
    : FrameLogConverter(load(configuration), configuration, report, std::move(progress), guard) {}

FrameLogConverter::FrameLogConverter(Loaded loaded, const Configuration& configuration, std::ostream& report,
                                     std::unique_ptr<ProgressSink> progress, OutputGuard* guard)
    : db_(std::move(loaded.db)),
      matcher_(db_, configuration.j1939),
      report_(report),
      console_(report),
      progress_(progress != nullptr ? std::move(progress) : TerminalProgress::on_standard_error()),
      guard_(guard),
      warnings_(db_.warnings()) {
  // What matching found concerns the database as a whole, of one file or of several.
  const std::vector<std::string>& paths = configuration.dbc;
  std::string source = paths.front();
  for (std::size_t i = 1; i < paths.size(); ++i) source += ", " + paths[i];
  for (const std::string& warning : matcher_.warnings())
    warnings_.push_back(source + ": warning: " + warning);
  if (const SignalSelection* selection = selection_for(configuration.signals))
    unmatched_ = selection->unmatched();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    report_ << "✓ DBC 파일 로드: " << paths[i] << '\n'
            << "  - 메시지 수: " << loaded.counts[i].first << '\n'
            << "  - 시그널 수: " << loaded.counts[i].second << '\n';
  }
  if (paths.size() > 1) {
    report_ << "✓ DBC 파일 " << paths.size() << "개 합계\n"
            << "  - 메시지 수: " << db_.messages().size() << '\n'
            << "  - 시그널 수: " << db_.signal_count() << '\n';
  }
}

const SignalSelection* FrameLogConverter::selection_for(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return nullptr;
  if (!selection_ || patterns != patterns_) {
    selection_.emplace(db_, patterns, &matcher_);
    patterns_ = patterns;
  }
  return &*selection_;
}

ConversionResult FrameLogConverter::convert(const Configuration& configuration, const std::string& input,
                                            const std::string& output) {
  report_ << '\n' << RULE << '\n' << "Tavrel CAN bin → CSV 변환\n" << RULE << '\n';
  const SignalSelection* selection = selection_for(configuration.signals);

  // Reading keeps only the frames asked for: those inside the window and, with chosen signals,
  // those of the chosen messages' identifiers. A J1939 message's frames carry any priority and
  // sender: then reading keeps every frame and decoding picks them out. The log's own counts and
  // times still describe all of it.
  FrameFilter filter{configuration.window, std::nullopt, {}};
  // J1939 parameter groups longer than a frame are reassembled from their transport sessions for
  // the decoded formats, when the database has J1939 messages. A session that ends inside the
  // window is followed from its announcement, even one before the window's start; what ends before
  // the start is not counted.
  const bool reassemble = configuration.format != OutputFormat::Raw &&
                          configuration.format != OutputFormat::Ids && matcher_.matches_by_pgn();
  j1939::TransportReassembler transport;
  if (reassemble && configuration.window.start) {
    filter.before_start = [&transport](const CANMessage& frame, std::size_t record) {
      if (j1939::is_transport_id(frame.can_id)) transport.feed(frame, record, false);
    };
  }
  if (selection != nullptr) {
    std::vector<std::uint32_t> ids;
    bool by_id = true;
    const std::vector<Message>& messages = db_.messages();
    for (std::size_t k = 0; k < messages.size(); ++k) {
      if (!selection->has_signals(k)) continue;
      if (matcher_.matches_by_pgn(k)) by_id = false;
      // A message reassembled from J1939 transport frames may carry this identifier.
      if (reassemble && j1939::is_j1939_id(messages[k].frame_id)) by_id = false;
      if (db_.find(messages[k].frame_id) == &messages[k]) ids.push_back(messages[k].frame_id);
    }
    std::sort(ids.begin(), ids.end());
    if (by_id) filter.can_ids = std::move(ids);
  }
  // With --join, `input` is the first part of the recording and all parts are read as one log.
  std::vector<std::string> parts;
  if (configuration.join) {
    for (const std::string& part : configuration.inputs) parts.push_back(stream_or_path(part));
  } else {
    parts.push_back(input);
  }
  LogSummary log;
  std::vector<CANMessage> messages = read_bin_file(parts, console_, filter, log);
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

  if (!configuration.window.open()) {
    report_ << "  - 구간 내 메시지: " << log.in_window << "/" << log.frames << " 개\n";
    if (log.in_window == 0) return stop(NO_FRAMES);
  }

  // Chosen signals whose messages have no frame in the log leave nothing to list.
  const bool undecoded =
      configuration.format == OutputFormat::Raw || configuration.format == OutputFormat::Ids;
  if (undecoded && messages.empty()) return stop(NO_FRAMES);

  (void)take_kept_part();  // what an earlier conversion kept has been told already
  try {
    if (undecoded) {
      if (guard_ != nullptr) guard_->check_file(output);
      if (configuration.format == OutputFormat::Raw) {
        to_raw_csv(messages, output, console_, *progress_, output_options(configuration),
                   configuration.layout.datetime_style);
      } else {
        IdCensus census;
        census.add(messages);
        const std::size_t ids = to_ids_csv(census, db_, matcher_, output, output_options(configuration));
        report_ << "✓ ID 목록 CSV 생성 완료: " << output << '\n' << "  - ID 수: " << ids << '\n';
      }
      if (guard_ != nullptr) guard_->record_file(output);
    } else {
      std::optional<j1939::ReassembledMessages> reassembled;
      j1939::TransportCounts sessions;
      if (reassemble) {
        reassembled = j1939::reassemble(transport, messages);
        // Where the frames end: the log's last one, or with an end to the window the last inside.
        const bool cut = configuration.window.end.has_value() && !messages.empty();
        transport.finish(cut ? messages.back().timestamp_us : log.last_us);
        sessions = transport.counts();
      }
      // Label columns keep the values numbers and their labels beside them.
      const bool label_columns = configuration.layout.label_columns;
      const DecodedData decoded =
          decode_messages(db_, matcher_, messages, configuration.value_labels && !label_columns, console_,
                          *progress_, selection, label_columns, reassembled ? &*reassembled : nullptr);
      if (sessions.sessions() > 0) report_ << transport_line(sessions, reassembled->decoded) << '\n';
      std::size_t decoded_frames = 0;
      for (std::size_t k = 0; k < decoded.size(); ++k) decoded_frames += decoded[k].timestamps_us.size();
      // Hardly anything decoded (reassembled J1939 messages count, with them): which identifiers the
      // database lacks, from a census of the frames.
      std::optional<IdCensus> census;
      if (decoded_frames * 100 < messages.size()) census.emplace().add(messages);
      if (decoded.empty()) {
        const ConversionResult stopped = stop("디코딩된 데이터가 없습니다.");
        if (census) explain_unknown_identifiers(*census, messages.size());
        return stopped;
      }
      if (census) explain_unknown_identifiers(*census, messages.size());
      write_output(configuration, decoded, output);
    }
  } catch (const std::bad_alloc&) {
    // Memory may have run out while a table was being written; its part written is then kept.
    const std::string kept = take_kept_part();
    std::throw_with_nested(std::runtime_error(
        log_name(parts) + " is too large for memory: no room to convert its " +
        std::to_string(messages.size()) + " frames" + (kept.empty() ? "" : " (" + kept + ")")));
  }

  report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
  return {};
}

ConversionResult FrameLogConverter::stop(std::string_view reason) {
  report_ << "✗ " << reason << '\n';
  return {false, std::string(reason)};
}

void FrameLogConverter::explain_unknown_identifiers(const IdCensus& census, std::uint64_t frames) {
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
  if ((frames - unknown_frames) * 100 < frames) {
    report_ << "  - 힌트: 이 DBC가 이 로그의 데이터베이스가 아닐 수 있습니다 (로그의 ID 목록: -f ids)\n";
  }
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
