#include "app/frame_log_converter.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>  // std::bad_alloc
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "app/output_guard.h"
#include "app/terminal_progress.h"
#include "csv/local_time.h"
#include "decode/frame_decoder.h"
#include "framelog/frame_log.h"
#include "io/spill_file.h"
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
// `spans` holds the earliest and latest frame time of each table on the raster.
void check_raster_rows(std::span<const std::pair<std::uint64_t, std::uint64_t>> spans, RowCount frames,
                       std::uint64_t raster_us) {
  RowCount rows = 0;
  for (const auto& [first, last] : spans)
    rows += RowCount{last / raster_us - first / raster_us} + RowCount{1};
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

namespace {

/// The frames of each series set aside in file order, for the tables that are written a series at
/// a time (long, per-message): each series collects its frames in blocks of its own. The blocks stay
/// in memory while they take no more than MEMORY_BYTES in all; past that, every block goes to a
/// temporary file, and memory holds only the blocks being filled and where each series' blocks lie.
class SeriesSpill {
 public:
  static constexpr std::size_t BLOCK_FRAMES = 512;
  static constexpr std::size_t MEMORY_BYTES = std::size_t{16} << 20;

  explicit SeriesSpill(std::string fallback_dir) : fallback_dir_(std::move(fallback_dir)) {}

  void add(std::uint32_t key, const CANMessage& frame) {
    if (key >= series_.size()) series_.resize(key + 1);
    Series& s = series_[key];
    if (s.filling.empty()) s.filling.reserve(BLOCK_FRAMES);
    s.filling.push_back(frame);
    if (s.filling.size() == BLOCK_FRAMES) keep(s);
  }
  /// After the last add(): the blocks being filled are kept too.
  void close() {
    for (Series& s : series_) {
      if (!s.filling.empty()) keep(s);
    }
  }
  /// Calls `visit(frame)` for every frame of series `key`, in the order added.
  template <typename Visit>
  void for_each(std::uint32_t key, Visit visit) {
    if (key >= series_.size()) return;
    std::vector<CANMessage> block(BLOCK_FRAMES);
    for (const Block& b : series_[key].blocks) {
      if (!b.frames.empty()) {
        for (const CANMessage& frame : b.frames) visit(frame);
        continue;
      }
      file_->read(b.offset,
                  std::span(reinterpret_cast<std::uint8_t*>(block.data()), b.count * sizeof(CANMessage)));
      for (std::size_t i = 0; i < b.count; ++i) visit(block[i]);
    }
  }

 private:
  struct Block {
    std::uint64_t offset = 0;
    std::size_t count = 0;
    std::vector<CANMessage> frames;  // in memory; empty once in the file
  };
  struct Series {
    std::vector<CANMessage> filling;
    std::vector<Block> blocks;
  };
  void keep(Series& s) {
    Block& block = s.blocks.emplace_back();
    block.count = s.filling.size();
    if (!file_) {
      in_memory_ += s.filling.size() * sizeof(CANMessage);
      block.frames = std::move(s.filling);
      s.filling = {};
      if (in_memory_ > MEMORY_BYTES) move_to_file();
      return;
    }
    block.offset = append(s.filling);
    s.filling.clear();
  }
  std::uint64_t append(const std::vector<CANMessage>& frames) {
    return file_->append(
        std::span(reinterpret_cast<const std::uint8_t*>(frames.data()), frames.size() * sizeof(CANMessage)));
  }
  void move_to_file() {
    file_.emplace(fallback_dir_);
    for (Series& s : series_) {
      for (Block& b : s.blocks) {
        if (b.frames.empty()) continue;
        b.offset = append(b.frames);
        b.frames = {};
      }
    }
    in_memory_ = 0;
  }

  std::string fallback_dir_;
  std::optional<SpillFile> file_;
  std::size_t in_memory_ = 0;
  std::vector<Series> series_;
};

/// Decoded values of the series held at once while the long and per-message tables are written.
constexpr std::uint64_t GROUP_BYTES = std::uint64_t{32} << 20;

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

/// What the first pass found, for the passes after it.
struct SecondPass {
  std::uint64_t start_us = 0;
  std::optional<std::uint64_t> end_us;
  bool primed = false;  // frames before the window give held values their start
  bool time_ordered = true;
  std::uint64_t decoded = 0;
  const SignalSelection* by_id = nullptr;  // when set, only frames of its messages are read
  const MessageMatcher* matcher = nullptr;
  const std::vector<std::uint32_t>& position;  // per series key, its place in the tables; NONE
  const std::vector<std::uint64_t>& primes;    // per series key, frames before the window
  const std::vector<std::uint64_t>& first_at;  // per series key, its earliest time in the window
  const std::vector<std::uint64_t>& last_at;   // and its latest

  /// The series key of `frame` when the tables take it, else NONE; `before` tells whether it
  /// comes before the window.
  std::uint32_t take(const CANMessage& frame, FrameDecoder& decoder, bool& before) const {
    const std::uint64_t t = frame.timestamp_us;
    before = t < start_us;
    if (before ? !primed : end_us && t >= *end_us) return FrameDecoder::NONE;
    if (by_id != nullptr) {
      const MessageMatcher::Match match = matcher->match(frame.can_id);
      if (match.message == MessageMatcher::NO_MESSAGE || !by_id->has_signals(match.message))
        return FrameDecoder::NONE;
    }
    const std::uint32_t key = decoder.series_key(frame.can_id);
    return key == FrameDecoder::NONE || position[key] == FrameDecoder::NONE ? FrameDecoder::NONE : key;
  }
  std::uint64_t frames_of(const SeriesInfo& s) const { return s.frames + (primed ? primes[s.key] : 0); }
};

/// Bytes a series' decoded values take in a group: its times, their texts in the long table, and
/// nine bytes a value.
std::uint64_t group_bytes(std::uint64_t frames, std::size_t signals) { return frames * (64 + 9 * signals); }

/// The long or per-message tables of `series`, from the frames the first pass set aside: the long
/// table by groups of series (a series too large for one by a part of its signals at a time), the
/// per-message tables frame by frame, or by groups on a raster of a log out of time order.
void write_by_series(const Configuration& configuration, const OutputOptions& options, SeriesSpill& spill,
                     FrameDecoder& decoder, const std::vector<SeriesInfo>& series, const SecondPass& pass,
                     const std::string& output, std::ostream& report, ProgressSink& progress_sink,
                     OutputGuard* guard) {
  const bool long_table = configuration.format == OutputFormat::Long;
  const TableLayout& layout = configuration.layout;
  std::optional<LongTableWriter> long_writer;
  std::optional<MessageTablesWriter> message_writer;
  std::vector<std::string_view> names;
  for (const SeriesInfo& s : series) names.emplace_back(s.name);

  std::vector<DecodedValue> values(decoder.most_signals());
  // Decodes the frames `for_each` gives of series[first, end) (of the signals of `part` from
  // `from` on when `part` is set) into one decoded table.
  const auto make_group = [&](std::size_t first, std::size_t end, auto for_each, const Message* part,
                              std::size_t from) {
    std::vector<DecodedDataBuilder::Room> rooms;
    for (std::size_t k = first; k < end; ++k) {
      rooms.push_back({part != nullptr ? part : series[k].message,
                       static_cast<std::size_t>(pass.frames_of(series[k])), series[k].source_address});
    }
    DecodedDataBuilder builder(rooms);
    for_each([&](std::uint32_t key, const CANMessage& frame) {
      const std::span<DecodedValue> out(values.data(), decoder.signal_count(key));
      if (!decoder.decode(key, frame.data(), out)) return;
      DecodedDataBuilder::Frame row = builder.append(pass.position[key] - first, frame.timestamp_us);
      const std::size_t count = rooms[pass.position[key] - first].message->signals.size();
      for (std::size_t j = 0; j < count; ++j) {
        if (!std::holds_alternative<std::monostate>(out[from + j])) row.set(j, out[from + j]);
      }
    });
    return std::move(builder).finish();
  };
  const auto write_group = [&](const DecodedData& group) {
    if (long_writer) {
      long_writer->add(group);
    } else {
      message_writer->add(group);
    }
  };
  const auto open_writer = [&] {
    if (long_table) {
      std::uint64_t count = 0;
      for (const SeriesInfo& s : series) count += s.frames * s.message->signals.size();
      long_writer.emplace(output, configuration.datetime, layout, progress_sink, options, count);
      return;
    }
    const OutputFileCheck check = [guard](const std::string& path) {
      if (guard != nullptr) guard->check_file(path);
    };
    message_writer.emplace(names, output, configuration.datetime, layout, progress_sink, check, options,
                           pass.decoded, pass.primed ? pass.start_us : 0);
  };

  if (guard != nullptr) {
    if (long_table) {
      guard->check_file(output);
    } else {
      guard->check_directory(output);
    }
  }
  try {
    open_writer();
    {
      const auto from_spill = [&](std::size_t first, std::size_t end) {
        return [&spill, &series, first, end](auto visit) {
          for (std::size_t k = first; k < end; ++k) {
            const std::uint32_t key = series[k].key;
            spill.for_each(key, [&](const CANMessage& frame) { visit(key, frame); });
          }
        };
      };
      const bool streamed = !long_table && (!layout.raster_us || pass.time_ordered);
      for (std::size_t next = 0; next < series.size();) {
        const SeriesInfo& s = series[next];
        const std::size_t signals = s.message->signals.size();
        if (streamed) {
          message_writer->begin_series(s, pass.first_at[s.key], pass.last_at[s.key]);
          const std::span<DecodedValue> out(values.data(), signals);
          spill.for_each(s.key, [&](const CANMessage& frame) {
            if (!decoder.decode(s.key, frame.data(), out)) return;
            message_writer->add(
                TableFrame{frame.timestamp_us, 0, 0, frame.timestamp_us < pass.start_us, out});
          });
          message_writer->end_series();
          ++next;
          continue;
        }
        const std::uint64_t own = group_bytes(pass.frames_of(s), signals);
        if (long_table && own > GROUP_BYTES && signals > 1) {
          // One series alone is too large: its signals a part at a time, in their order.
          const std::uint64_t per_signal = std::max<std::uint64_t>(1, 9 * pass.frames_of(s));
          const std::uint64_t fixed = 64 * pass.frames_of(s);
          const std::size_t step = static_cast<std::size_t>(std::clamp<std::uint64_t>(
              GROUP_BYTES > fixed ? (GROUP_BYTES - fixed) / per_signal : 1, 1, signals));
          for (std::size_t from = 0; from < signals; from += step) {
            Message part = *s.message;
            const std::size_t to = std::min(signals, from + step);
            part.signals.assign(s.message->signals.begin() + static_cast<std::ptrdiff_t>(from),
                                s.message->signals.begin() + static_cast<std::ptrdiff_t>(to));
            write_group(make_group(next, next + 1, from_spill(next, next + 1), &part, from));
          }
          ++next;
          continue;
        }
        std::uint64_t bytes = 0;
        std::size_t end = next;
        for (; end < series.size(); ++end) {
          const std::uint64_t size =
              group_bytes(pass.frames_of(series[end]), series[end].message->signals.size());
          if (end > next && bytes + size > GROUP_BYTES) break;
          bytes += size;
        }
        write_group(make_group(next, end, from_spill(next, end), nullptr, 0));
        next = end;
      }
    }
    if (long_writer) {
      long_writer->finish(report);
    } else {
      message_writer->finish(report);
    }
  } catch (...) {
    // Tables written before the failure are there: no later input may mix its own with them.
    if (!long_table && guard != nullptr) guard->record_directory(output);
    throw;
  }
  if (guard != nullptr) {
    if (long_writer) {
      guard->record_file(output);
    } else {
      guard->record_directory(output);
    }
  }
}

}  // namespace

void FrameLogConverter::convert(const Configuration& configuration, const std::string& input,
                                const std::string& output) {
  report_ << '\n' << RULE << '\n' << "Tavrel CAN bin → CSV 변환\n" << RULE << '\n';
  const SignalSelection* selection = selection_for(configuration.signals);
  const OutputFormat format = configuration.format;
  const bool decoded_format = format != OutputFormat::Raw;
  const TableLayout& layout = configuration.layout;

  // Reading keeps only the frames asked for: those inside the window and, with chosen signals,
  // those of the chosen messages. A J1939 message's frames carry any priority and sender: then
  // every frame is kept and decoding picks them out. The log's own counts and times still describe
  // all of it.
  bool by_id = selection != nullptr;
  if (selection != nullptr) {
    for (std::size_t k = 0; k < db_.messages().size(); ++k) {
      if (selection->has_signals(k) && matcher_.matches_by_pgn(k)) by_id = false;
    }
  }
  const auto chosen = [&](std::uint32_t can_id) {
    if (!by_id) return true;
    const MessageMatcher::Match match = matcher_.match(can_id);
    return match.message != MessageMatcher::NO_MESSAGE && selection->has_signals(match.message);
  };

  FrameLogReader reader(input);
  FrameDecoder decoder(db_, matcher_, selection, configuration.value_labels);
  // The long and per-message tables are written a series at a time, from the frames the first pass
  // sets aside.
  std::optional<SeriesSpill> spill;
  if (format == OutputFormat::Long || format == OutputFormat::Message) spill.emplace(directory_of(output));
  // With held values, the frames before the window give the first rows their values.
  const bool primed = decoded_format && layout.held() && configuration.window.start.has_value() &&
                      format != OutputFormat::Long;

  // The first pass: counts, times, which frames decode, whether they come in time order.
  LogSummary log;
  std::uint64_t kept = 0, undated = 0, decoded = 0;
  std::uint64_t start_us = 0;
  std::optional<std::uint64_t> end_us;
  std::uint64_t first_decoded_us = UINT64_MAX, last_decoded_us = 0, previous_us = 0;
  bool time_ordered = true;
  std::vector<std::uint64_t> frames, primes, first_at, last_at;
  const std::uint64_t last_dated_us = last_dated_timestamp_us();
  {
    Progress progress(*progress_, decoded_format ? "디코딩" : "읽기", reader.expected_records());
    for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
      for (const CANMessage& frame : piece) {
        progress.tick();
        const std::uint64_t t = frame.timestamp_us;
        if (log.frames++ == 0) {
          // Offsets in the window count from this first frame.
          log.first_us = t;
          if (configuration.window.start) start_us = configuration.window.start->resolve(t);
          if (configuration.window.end) end_us = configuration.window.end->resolve(t);
        }
        log.last_us = t;
        const bool before = t < start_us;
        if (before ? !primed : end_us && t >= *end_us) continue;
        if (!before) ++log.in_window;
        if (!chosen(frame.can_id)) continue;
        if (!before) {
          ++kept;
          undated += t > last_dated_us;
        }
        if (!decoded_format) continue;
        const std::uint32_t key = decoder.series_key(frame.can_id);
        if (key == FrameDecoder::NONE || !decoder.decodes(key, frame.data())) continue;
        if (key >= frames.size()) {
          frames.resize(decoder.key_count(), 0);
          primes.resize(decoder.key_count(), 0);
          first_at.resize(decoder.key_count(), UINT64_MAX);
          last_at.resize(decoder.key_count(), 0);
        }
        if (t < previous_us) time_ordered = false;
        previous_us = t;
        if (spill) spill->add(key, frame);
        if (before) {
          ++primes[key];
          continue;
        }
        ++frames[key];
        ++decoded;
        first_decoded_us = std::min(first_decoded_us, t);
        last_decoded_us = std::max(last_decoded_us, t);
        first_at[key] = std::min(first_at[key], t);
        last_at[key] = std::max(last_at[key], t);
      }
    }
    progress.finish();
  }
  if (spill) spill->close();
  report_ << "✓ bin 파일 읽기 완료: " << input << "\n"
          << "  - 총 메시지: " << log.frames << "\n";
  // They are written all the same, with an empty DateTime cell; this line says how many there are.
  if (undated > 0) report_ << "  - 날짜 범위(1~9999년) 밖 메시지: " << undated << "\n";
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

  // Whether the second pass takes frame `frame` (number `index`), and as what.
  const auto in_window = [&](const CANMessage& frame) {
    const std::uint64_t t = frame.timestamp_us;
    return !(t < start_us) && !(end_us && t >= *end_us);
  };

  try {
    if (format == OutputFormat::Raw) {
      if (guard_ != nullptr) guard_->check_file(output);
      RawTableWriter writer(output, *progress_, output_options(configuration), kept);
      reader.rewind();
      for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
        for (const CANMessage& frame : piece) {
          if (in_window(frame) && chosen(frame.can_id)) writer.add(frame);
        }
      }
      writer.finish(report_);
      if (guard_ != nullptr) guard_->record_file(output);
      report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
      return;
    }

    report_ << "✓ 메시지 디코딩 완료: " << decoded << "/" << kept << " 개\n";
    const std::vector<SeriesInfo> series = decoder.series(frames);
    if (series.empty()) {
      report_ << "✗ 디코딩된 데이터가 없습니다.\n";
      return;
    }
    std::vector<std::uint32_t> position(decoder.key_count(), FrameDecoder::NONE);
    for (std::size_t k = 0; k < series.size(); ++k) position[series[k].key] = static_cast<std::uint32_t>(k);
    if (layout.raster_us && format != OutputFormat::Long) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
      if (format == OutputFormat::Wide) {
        spans.emplace_back(first_decoded_us, last_decoded_us);
      } else {
        for (const SeriesInfo& s : series) spans.emplace_back(first_at[s.key], last_at[s.key]);
      }
      check_raster_rows(spans, RowCount{decoded}, *layout.raster_us);
    }
    const SecondPass pass{start_us,  end_us,   primed, time_ordered, decoded, by_id ? selection : nullptr,
                          &matcher_, position, primes, first_at,     last_at};

    if (format == OutputFormat::Wide) {
      if (guard_ != nullptr) guard_->check_file(output);
      WideTableWriter writer(series, output, configuration.datetime, layout, *progress_,
                             output_options(configuration), decoded, first_decoded_us, last_decoded_us);
      std::vector<DecodedValue> values(decoder.most_signals());
      // Frames of a series without a column (only before the window) are passed over.
      const auto feed = [&](const CANMessage& frame, std::uint64_t index) {
        const bool before = frame.timestamp_us < start_us;
        if (before ? !primed : end_us && frame.timestamp_us >= *end_us) return;
        if (!chosen(frame.can_id)) return;
        const std::uint32_t key = decoder.series_key(frame.can_id);
        if (key == FrameDecoder::NONE || position[key] == FrameDecoder::NONE) return;
        const std::span<DecodedValue> out(values.data(), decoder.signal_count(key));
        if (!decoder.decode(key, frame.data(), out)) return;
        writer.add({frame.timestamp_us, index, position[key], before, out});
      };
      reader.rewind();
      if (time_ordered) {
        std::uint64_t index = 0;
        for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
          for (const CANMessage& frame : piece) feed(frame, index++);
        }
      } else {
        // Frames out of time order: an index of (time, record number), 16 bytes a frame, sorted,
        // then the records read in its order.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
        order.reserve(decoded + std::accumulate(primes.begin(), primes.end(), std::uint64_t{0}));
        {
          Progress progress(*progress_, "정렬", reader.records());
          std::uint64_t index = 0;
          for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
            for (const CANMessage& frame : piece) {
              progress.tick();
              const std::uint64_t i = index++;
              const bool before = frame.timestamp_us < start_us;
              if (before ? !primed : end_us && frame.timestamp_us >= *end_us) continue;
              if (!chosen(frame.can_id)) continue;
              const std::uint32_t key = decoder.series_key(frame.can_id);
              if (key == FrameDecoder::NONE || position[key] == FrameDecoder::NONE) continue;
              if (!decoder.decodes(key, frame.data())) continue;
              order.emplace_back(frame.timestamp_us, i);
            }
          }
          std::sort(order.begin(), order.end());
          progress.finish();
        }
        for (const auto& [t, index] : order) feed(reader.at(index), index);
      }
      writer.finish(report_);
      if (guard_ != nullptr) guard_->record_file(output);
    } else {
      write_by_series(configuration, output_options(configuration), *spill, decoder, series, pass, output,
                      report_, *progress_, guard_);
    }
  } catch (const std::bad_alloc&) {
    // Memory may have run out while a table was being written; its part written is then kept.
    const std::string part = take_kept_part();
    std::throw_with_nested(std::runtime_error(input + " is too large for memory: no room to convert its " +
                                              std::to_string(kept) + " frames" +
                                              (part.empty() ? "" : " (" + part + ")")));
  }

  report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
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
