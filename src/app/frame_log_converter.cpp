#include "app/frame_log_converter.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>  // std::bad_alloc
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "app/output_guard.h"
#include "app/paths.h"
#include "app/terminal_progress.h"
#include "csv/cells.h"
#include "csv/local_time.h"
#include "dbc/unique_names.h"
#include "decode/frame_decoder.h"
#include "decode/j1939_transport.h"
#include "framelog/frame_log.h"
#include "framelog/id_census.h"
#include "io/huge_pages.h"
#include "io/spill_file.h"
#include "output/output_file.h"
#include "tables/ids_table.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/raster.h"
#include "tables/raw_table.h"
#include "tables/table_writer.h"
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

/// Throws when the raster `raster_us` would write far more rows than the tables have frames:
/// `spans` holds the earliest and latest frame time of each table on the raster (one for the wide
/// table, one per message for the per-message tables).
void check_raster_rows(std::span<const std::pair<std::uint64_t, std::uint64_t>> spans, RowCount frames,
                       std::uint64_t raster_us) {
  RowCount rows = 0;
  for (const auto& [first, last] : spans) rows += raster_rows(first, last, raster_us);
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

namespace {

/// The frames of each series set aside in file order, for the tables that are written a series at
/// a time (long, per-message): each series collects its frames in blocks of its own. The blocks stay
/// in memory while they take no more than MEMORY_BYTES in all; past that, every block goes to a
/// temporary file, and memory holds only the blocks being filled and where each series' blocks lie.
class SeriesSpill {
 public:
  static constexpr std::size_t BLOCK_FRAMES = 512;
  static constexpr std::size_t MEMORY_BYTES = std::size_t{32} << 20;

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
    flush();
  }
  /// Calls `visit(frame)` for every frame of series `key`, in the order added.
  template <typename Visit>
  void for_each(std::uint32_t key, Visit visit) {
    if (key >= series_.size()) return;
    std::vector<CANMessage> block(BLOCK_FRAMES);
    for (const Block& b : series_[key].blocks) {
      if (b.frames != nullptr) {
        for (std::size_t i = 0; i < b.count; ++i) visit(b.frames[i]);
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
    const CANMessage* frames = nullptr;  // in memory (in a chunk); null once in the file
  };
  struct Series {
    std::vector<CANMessage> filling;  // keeps its room from block to block
    std::vector<Block> blocks;
  };
  struct FreeChunk {
    void operator()(CANMessage* chunk) const noexcept { std::free(chunk); }
  };
  // Blocks kept in memory are copied into chunks of CHUNK_BYTES, aligned for huge pages: a
  // separate allocation per block would cost a page fault every few frames.
  static constexpr std::size_t CHUNK_BYTES = std::size_t{2} << 20;
  static constexpr std::size_t CHUNK_FRAMES = CHUNK_BYTES / sizeof(CANMessage);

  const CANMessage* keep_in_memory(const std::vector<CANMessage>& frames) {
    if (chunks_.empty() || chunk_used_ + frames.size() > CHUNK_FRAMES) {
      void* memory = std::aligned_alloc(CHUNK_BYTES, CHUNK_BYTES);
      if (memory == nullptr) throw std::bad_alloc();
      advise_huge_pages(memory, CHUNK_BYTES);
      chunks_.emplace_back(static_cast<CANMessage*>(memory));
      chunk_used_ = 0;
    }
    CANMessage* at = chunks_.back().get() + chunk_used_;
    std::copy(frames.begin(), frames.end(), at);
    chunk_used_ += frames.size();
    return at;
  }
  void keep(Series& s) {
    Block& block = s.blocks.emplace_back();
    block.count = s.filling.size();
    if (!file_) {
      in_memory_ += s.filling.size() * sizeof(CANMessage);
      block.frames = keep_in_memory(s.filling);
      s.filling.clear();
      if (in_memory_ > MEMORY_BYTES) move_to_file();
      return;
    }
    block.offset = append(s.filling.data(), s.filling.size());
    s.filling.clear();
  }
  // Blocks go to the file STAGE_BYTES at a time: a write per block would cost a system call for
  // every few hundred frames.
  std::uint64_t append(const CANMessage* frames, std::size_t count) {
    const std::uint64_t offset = file_->size() + staged_.size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames);
    staged_.insert(staged_.end(), bytes, bytes + count * sizeof(CANMessage));
    if (staged_.size() >= STAGE_BYTES) flush();
    return offset;
  }
  void flush() {
    if (!file_ || staged_.empty()) return;
    file_->append(staged_);
    staged_.clear();
  }
  void move_to_file() {
    file_.emplace(fallback_dir_);
    staged_.reserve(STAGE_BYTES + BLOCK_FRAMES * sizeof(CANMessage));
    for (Series& s : series_) {
      for (Block& b : s.blocks) {
        if (b.frames == nullptr) continue;
        b.offset = append(b.frames, b.count);
        b.frames = nullptr;
      }
    }
    chunks_.clear();
    in_memory_ = 0;
  }

  static constexpr std::size_t STAGE_BYTES = std::size_t{1} << 20;

  std::string fallback_dir_;
  std::optional<SpillFile> file_;
  std::vector<std::uint8_t> staged_;  // blocks appended after the file's end, not yet written
  std::vector<std::unique_ptr<CANMessage[], FreeChunk>> chunks_;
  std::size_t chunk_used_ = 0;  // frames in the last chunk
  std::size_t in_memory_ = 0;
  std::vector<Series> series_;
};

/// The J1939 messages that the first pass reassembled from transport sessions inside the window (and
/// before it, for held values), kept for the passes after it: each takes its place right after the frame that
/// completed it, and is decoded like a frame. A frame set aside for a series (SeriesSpill) that stands for
/// one of them carries its number in place of the identifier, which the tables never read; a frame of the log
/// carries LOG_FRAME.
class ReassembledMessages {
 public:
  static constexpr std::uint32_t LOG_FRAME = 0xFFFF'FFFFu;

  /// Keeps `message`, completed by record `record`; returns its number.
  std::uint32_t add(const j1939::TransportMessage& message, std::uint64_t record) {
    if (kept_.entries.size() >= LOG_FRAME) throw std::bad_alloc();
    kept_.add(message, static_cast<std::size_t>(record));
    return static_cast<std::uint32_t>(kept_.entries.size() - 1);
  }
  std::size_t size() const { return kept_.entries.size(); }
  const j1939::ReassembledMessages::Entry& operator[](std::size_t n) const { return kept_.entries[n]; }
  std::span<const std::uint8_t> payload(std::size_t n) const { return kept_.payload(kept_.entries[n]); }
  /// The number of the message record `record` completed, or size().
  std::size_t completed_by(std::uint64_t record) const {
    const auto& entries = kept_.entries;
    const auto it = std::lower_bound(
        entries.begin(), entries.end(), record,
        [](const j1939::ReassembledMessages::Entry& e, std::uint64_t r) { return e.frame < r; });
    return it != entries.end() && it->frame == record ? static_cast<std::size_t>(it - entries.begin())
                                                      : entries.size();
  }
  /// The payload of a frame set aside: the frame's own, or that of the message it stands for.
  std::span<const std::uint8_t> data_of(const CANMessage& frame) const {
    return frame.can_id == LOG_FRAME ? frame.data() : payload(frame.can_id);
  }
  /// The frame set aside for message `n`.
  CANMessage stand_in(std::size_t n) const {
    CANMessage frame;
    frame.timestamp_us = kept_.entries[n].timestamp_us;
    frame.can_id = static_cast<std::uint32_t>(n);
    return frame;
  }

 private:
  j1939::ReassembledMessages kept_;
};

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

/// What the first pass found, for the passes after it.
struct SecondPass {
  std::uint64_t start_us = 0;
  bool primed = false;  // frames before the window give held values their start
  bool time_ordered = true;
  std::uint64_t decoded = 0;
};

/// Where the tables written a series at a time go.
struct SeriesTarget {
  const std::string& output;
  ReportSink& report;
  ProgressSink& progress;
  OutputGuard* guard;
};

/// The long or per-message tables of `series`, from the frames the first pass set aside, a series (or
/// a part of its signals, as the writer asks) at a time.
void write_by_series(const Configuration& configuration, TableOptions options, SeriesSpill& spill,
                     const ReassembledMessages& reassembled, FrameDecoder& decoder,
                     const std::vector<SeriesInfo>& series, const SecondPass& pass,
                     const SeriesTarget& target) {
  const bool long_table = configuration.format == OutputFormat::Long;
  const bool labels = configuration.layout.label_columns;
  OutputGuard* guard = target.guard;
  options.progress = &target.progress;
  options.check = [guard](const std::string& path) {
    if (guard != nullptr) guard->check_file(path);
  };
  std::unique_ptr<TableWriter> writer;
  if (long_table) {
    writer = std::make_unique<LongTableWriter>(target.output, options);
  } else {
    writer = std::make_unique<MessageTablesWriter>(target.output, options);
  }

  if (guard != nullptr) {
    if (long_table) {
      guard->check_file(target.output);
    } else {
      guard->check_directory(target.output);
    }
  }
  try {
    TableSeries contents{series, pass.decoded, UINT64_MAX, 0, std::nullopt, pass.time_ordered};
    for (const SeriesInfo& s : series) {
      contents.first_us = std::min(contents.first_us, s.first_us);
      contents.last_us = std::max(contents.last_us, s.last_us);
    }
    if (pass.primed) contents.rows_from_us = pass.start_us;
    writer->begin(contents);
    std::vector<DecodedValue> values(decoder.most_signals());
    std::vector<DecodedValue> label_values(labels ? decoder.most_signals() : 0);
    for (std::size_t k = 0; k < series.size(); ++k) {
      const SeriesInfo& s = series[k];
      const auto position = static_cast<std::uint32_t>(k);
      for (const SignalRange part : writer->parts(k)) {
        writer->begin_series(k, part);
        const std::size_t n = part.to - part.from;
        const std::span<DecodedValue> out(values.data(), n);
        const std::span<DecodedValue> out_labels(label_values.data(), labels ? n : 0);
        std::uint64_t index = 0;
        if (n == s.message->signals.size()) {
          spill.for_each(s.key, [&](const CANMessage& frame) {
            if (!decoder.decode(s.key, reassembled.data_of(frame), out, out_labels)) return;
            const bool before = frame.timestamp_us < pass.start_us;
            writer->add({frame.timestamp_us, index++, position, before, out, out_labels});
          });
        } else {
          // A part decodes only its own signals. Every frame of the series gets its row, so that each
          // part has the frames of the first.
          const ReducedMessage part_decoder = decoder.part_decoder(s.key, part.from, part.to);
          spill.for_each(s.key, [&](const CANMessage& frame) {
            decoder.decode_part(part_decoder, s.key, part.from, reassembled.data_of(frame), out, out_labels);
            const bool before = frame.timestamp_us < pass.start_us;
            writer->add({frame.timestamp_us, index++, position, before, out, out_labels});
          });
        }
        writer->end_series();
      }
    }
    writer->finish(target.report);
  } catch (...) {
    // Tables written before the failure are there: no later input may mix its own with them.
    if (!long_table && guard != nullptr) guard->record_directory(target.output);
    throw;
  }
  if (guard != nullptr) {
    if (long_table) {
      guard->record_file(target.output);
    } else {
      guard->record_directory(target.output);
    }
  }
}

}  // namespace

ConversionResult FrameLogConverter::convert(const Configuration& configuration, const std::string& input,
                                            const std::string& output) {
  report_ << '\n' << RULE << '\n' << "Tavrel CAN bin → CSV 변환\n" << RULE << '\n';
  const SignalSelection* selection = selection_for(configuration.signals);
  const OutputFormat format = configuration.format;
  const bool decoded_format = format != OutputFormat::Raw && format != OutputFormat::Ids;
  const TableLayout& layout = configuration.layout;
  // Label columns keep the values numbers and their labels beside them.
  const bool label_columns = layout.label_columns;

  // J1939 parameter groups longer than a frame are reassembled from their transport sessions for
  // the decoded formats, when the database has J1939 messages. A session that ends inside the
  // window is followed from its announcement, even one before the window's start; what ends before
  // the start is not counted.
  const bool reassemble = decoded_format && matcher_.matches_by_pgn();

  // The tables take only the frames asked for: those inside the window and, with chosen signals,
  // those of the chosen messages. A J1939 message's frames carry any priority and sender (and a
  // reassembled message any identifier): then every frame is taken and decoding picks them out. The
  // log's own counts and times still describe all of it.
  bool by_id = selection != nullptr;
  if (selection != nullptr) {
    const std::vector<Message>& messages = db_.messages();
    for (std::size_t k = 0; k < messages.size(); ++k) {
      if (!selection->has_signals(k)) continue;
      if (matcher_.matches_by_pgn(k)) by_id = false;
      if (reassemble && j1939::is_j1939_id(messages[k].frame_id)) by_id = false;
    }
  }
  const auto chosen = [&](std::uint32_t can_id) {
    if (!by_id) return true;
    const MessageMatcher::Match match = matcher_.match(can_id);
    return match.message != MessageMatcher::NO_MESSAGE && selection->has_signals(match.message);
  };

  // With --join, `input` is the first part of the recording and all parts are read as one log.
  std::vector<std::string> parts;
  if (configuration.join) {
    for (const std::string& part : configuration.inputs) parts.push_back(stream_or_path(part));
  } else {
    parts.push_back(input);
  }
  // The raw and ids tables are written in the first pass: a pipe need not be copied for another.
  const bool raw_table = format == OutputFormat::Raw;
  FrameLogReader reader(parts, decoded_format);
  FrameDecoder decoder(db_, matcher_, selection, configuration.value_labels && !label_columns);
  // The long and per-message tables are written a series at a time, from the frames the first pass
  // sets aside.
  std::optional<SeriesSpill> spill;
  if (format == OutputFormat::Long || format == OutputFormat::Message) spill.emplace(directory_of(output));
  // With held values, the frames before the window give the first rows their values.
  const bool primed = decoded_format && layout.held() && configuration.window.start.has_value() &&
                      format != OutputFormat::Long;
  j1939::TransportReassembler transport;
  ReassembledMessages reassembled;
  std::optional<IdCensus> census;
  if (format == OutputFormat::Ids) census.emplace();
  (void)take_kept_part();  // what an earlier conversion kept has been told already

  // The raw table is written as the log is counted, begun at the first frame it takes (a log that
  // gives it none writes nothing). A failure to write it (or to begin it) is told once the log is
  // counted, after the reading lines, as it would be after a pass of its own; the log is still
  // counted to its end, and nothing more is written.
  TableOptions table_options;
  table_options.layout = layout;
  table_options.datetime = configuration.datetime;
  table_options.labels_in_values = configuration.value_labels && !label_columns;
  table_options.output = output_options(configuration);
  table_options.progress = progress_.get();
  std::optional<RawTableWriter> raw_writer;
  std::exception_ptr raw_failure;
  std::vector<CANMessage> raw_rows;  // the frames of a piece that the table takes
  if (raw_table) raw_rows.reserve(FrameLogReader::PIECE_FRAMES);
  const auto write_raw = [&] {
    if (raw_failure || raw_rows.empty()) return;
    try {
      if (!raw_writer) {
        if (guard_ != nullptr) guard_->check_file(output);
        raw_writer.emplace(output, table_options);
        raw_writer->begin(reader.expected_records());
      }
      raw_writer->add(raw_rows);
    } catch (...) {
      raw_failure = std::current_exception();
      raw_writer.reset();
    }
    raw_rows.clear();
  };

  // The first pass: counts, times, which frames decode, whether they come in time order.
  LogSummary log;
  std::uint64_t kept = 0, undated = 0, decoded = 0, reassembled_decoded = 0;
  std::uint64_t start_us = 0;
  std::optional<std::uint64_t> end_us;
  std::uint64_t first_decoded_us = UINT64_MAX, last_decoded_us = 0, previous_us = 0, last_kept_us = 0;
  bool time_ordered = true;
  std::vector<std::uint64_t> frames, primes, first_at, last_at;
  const std::uint64_t last_dated_us = last_dated_timestamp_us();
  // Counts a frame (or reassembled message) of series `key` at `t` that decodes.
  const auto count_decoded = [&](std::uint32_t key, std::uint64_t t, bool before) {
    if (key >= frames.size()) {
      frames.resize(decoder.key_count(), 0);
      primes.resize(decoder.key_count(), 0);
      first_at.resize(decoder.key_count(), UINT64_MAX);
      last_at.resize(decoder.key_count(), 0);
    }
    if (t < previous_us) time_ordered = false;
    previous_us = t;
    if (before) {
      ++primes[key];
      return;
    }
    ++frames[key];
    first_decoded_us = std::min(first_decoded_us, t);
    last_decoded_us = std::max(last_decoded_us, t);
    first_at[key] = std::min(first_at[key], t);
    last_at[key] = std::max(last_at[key], t);
  };
  try {
    // The raw table's writer tells the progress of the pass it is written in.
    Progress progress(raw_table ? ProgressSink::none() : *progress_,
                      decoded_format ? Stage::Decoding : Stage::Reading, reader.expected_records());
    std::uint64_t record = 0;
    for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
      for (const CANMessage& frame : piece) {
        const std::uint64_t r = record++;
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
        // A session that ends before the window is not counted; what it completes there still gives
        // held values their start.
        const j1939::TransportMessage* message = nullptr;
        if (before && reassemble && j1939::is_transport_id(frame.can_id))
          message = transport.feed(frame, r, false);
        if (before ? !primed : end_us && t >= *end_us) continue;
        if (!before) ++log.in_window;
        if (!chosen(frame.can_id)) continue;
        if (!before) {
          ++kept;
          last_kept_us = t;
          undated += t > last_dated_us;
          if (census) census->add(frame);
          if (raw_table) raw_rows.push_back(frame);
        }
        if (!decoded_format) continue;
        const std::uint32_t key = decoder.series_key(frame.can_id);
        if (key != FrameDecoder::NONE && decoder.decodes(key, frame.data())) {
          if (spill) {
            CANMessage aside = frame;
            aside.can_id = ReassembledMessages::LOG_FRAME;
            spill->add(key, aside);
          }
          count_decoded(key, t, before);
          if (!before) ++decoded;
        }
        if (!before && reassemble) message = transport.feed(frame, r);
        if (message == nullptr) continue;
        // A reassembled message takes its place right after the frame that completed it.
        const std::uint32_t message_key = decoder.series_key(message->can_id());
        if (message_key == FrameDecoder::NONE || !decoder.decodes(message_key, message->payload)) continue;
        const std::uint32_t n = reassembled.add(*message, r);
        if (spill) spill->add(message_key, reassembled.stand_in(n));
        count_decoded(message_key, t, before);
        if (!before) ++reassembled_decoded;
      }
      if (raw_table) write_raw();
    }
    progress.finish();
    if (spill) spill->close();
  } catch (const std::bad_alloc&) {
    // What the pass keeps for the later ones (frames set aside, reassembled messages, a census)
    // did not fit; a raw table written so far is kept as its part.
    raw_writer.reset();
    const std::string part = take_kept_part();
    std::throw_with_nested(
        std::runtime_error(reader.path() + " is too large for memory: no room for more than " +
                           std::to_string(log.frames) + " frames" + (part.empty() ? "" : " (" + part + ")")));
  }
  j1939::TransportCounts sessions;
  if (reassemble) {
    // Where the frames end: the log's last one, or with an end to the window the last inside.
    transport.finish(configuration.window.end && kept > 0 ? last_kept_us : log.last_us);
    sessions = transport.counts();
  }
  console_.log_read(reader.path(), log.frames, undated);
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
  if (!decoded_format && kept == 0) return stop(NO_FRAMES);

  // Whether the later passes take frame `frame` into the table of undecoded frames.
  const auto in_window = [&](const CANMessage& frame) {
    const std::uint64_t t = frame.timestamp_us;
    return !(t < start_us) && !(end_us && t >= *end_us) && chosen(frame.can_id);
  };

  try {
    if (raw_table) {
      if (raw_failure) std::rethrow_exception(raw_failure);
      raw_writer->finish(console_);
      if (guard_ != nullptr) guard_->record_file(output);
      report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
      return {};
    }
    if (format == OutputFormat::Ids) {
      if (guard_ != nullptr) guard_->check_file(output);
      const std::size_t ids = to_ids_csv(*census, db_, matcher_, output, output_options(configuration));
      report_ << "✓ ID 목록 CSV 생성 완료: " << output << '\n' << "  - ID 수: " << ids << '\n';
      if (guard_ != nullptr) guard_->record_file(output);
      report_ << RULE << '\n' << "✓ 변환 완료!\n" << RULE << "\n\n";
      return {};
    }

    console_.frames_decoded(decoded, kept);
    if (sessions.sessions() > 0) report_ << transport_line(sessions, reassembled_decoded) << '\n';
    // Hardly anything decoded (reassembled J1939 messages count, with them): which identifiers the
    // database lacks, from a census of the frames taken, counted in one more pass.
    if ((decoded + reassembled_decoded) * 100 < kept) {
      census.emplace();
      reader.rewind();
      for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
        for (const CANMessage& frame : piece) {
          if (in_window(frame)) census->add(frame);
        }
      }
    }
    std::vector<SeriesInfo> series = decoder.series(frames);
    for (SeriesInfo& s : series) {
      s.before_window = primes[s.key];
      s.first_us = first_at[s.key];
      s.last_us = last_at[s.key];
    }
    if (series.empty()) {
      const ConversionResult stopped = stop("디코딩된 데이터가 없습니다.");
      if (census) explain_unknown_identifiers(*census, kept);
      return stopped;
    }
    if (census) explain_unknown_identifiers(*census, kept);

    std::vector<std::uint32_t> position(decoder.key_count(), FrameDecoder::NONE);
    for (std::size_t k = 0; k < series.size(); ++k) position[series[k].key] = static_cast<std::uint32_t>(k);
    if (layout.raster_us && format != OutputFormat::Long) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
      if (format == OutputFormat::Wide) {
        spans.emplace_back(first_decoded_us, last_decoded_us);
      } else {
        for (const SeriesInfo& s : series) spans.emplace_back(first_at[s.key], last_at[s.key]);
      }
      check_raster_rows(spans, RowCount{decoded + reassembled_decoded}, *layout.raster_us);
    }
    const std::uint64_t table_frames = decoded + reassembled_decoded;
    const SecondPass pass{start_us, primed, time_ordered, table_frames};

    if (format == OutputFormat::Wide) {
      if (guard_ != nullptr) guard_->check_file(output);
      WideTableWriter writer(output, table_options);
      TableSeries contents;
      contents.series = series;
      contents.frames = table_frames;
      contents.first_us = first_decoded_us;
      contents.last_us = last_decoded_us;
      if (primed) contents.rows_from_us = start_us;
      contents.time_ordered = time_ordered;
      writer.begin(contents);
      std::vector<DecodedValue> values(decoder.most_signals());
      std::vector<DecodedValue> labels(label_columns ? decoder.most_signals() : 0);
      // Frames and reassembled messages are told apart by the lowest bit of their order: a frame of
      // record r is 2r, the message it completed 2r + 1, right after it.
      const auto feed = [&](std::uint32_t key, std::span<const std::uint8_t> data, std::uint64_t t,
                            std::uint64_t order, bool before) {
        if (key == FrameDecoder::NONE || position[key] == FrameDecoder::NONE) return;
        const std::size_t n = decoder.signal_count(key);
        const std::span<DecodedValue> out(values.data(), n);
        const std::span<DecodedValue> out_labels(labels.data(), label_columns ? n : 0);
        if (!decoder.decode(key, data, out, out_labels)) return;
        writer.add({t, order, position[key], before, out, out_labels});
      };
      // Frames of a series without a column (only before the window) are passed over.
      const auto feed_frame = [&](const CANMessage& frame, std::uint64_t record) {
        const bool before = frame.timestamp_us < start_us;
        if (before ? !primed : end_us && frame.timestamp_us >= *end_us) return;
        if (!chosen(frame.can_id)) return;
        feed(decoder.series_key(frame.can_id), frame.data(), frame.timestamp_us, 2 * record, before);
      };
      const auto feed_message = [&](std::size_t n) {
        const j1939::ReassembledMessages::Entry& entry = reassembled[n];
        feed(decoder.series_key(entry.can_id), reassembled.payload(n), entry.timestamp_us,
             2 * entry.frame + 1, entry.timestamp_us < start_us);
      };
      reader.rewind();
      if (time_ordered) {
        std::uint64_t record = 0;
        std::size_t next_message = 0;
        for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
          for (const CANMessage& frame : piece) {
            feed_frame(frame, record);
            if (next_message < reassembled.size() && reassembled[next_message].frame == record) {
              feed_message(next_message++);
            }
            ++record;
          }
        }
      } else {
        // Frames out of time order: an index of (time, order), 16 bytes a frame, sorted, then the
        // records read in its order.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
        order.reserve(table_frames + std::accumulate(primes.begin(), primes.end(), std::uint64_t{0}));
        {
          Progress progress(*progress_, Stage::Sorting, reader.records());
          std::uint64_t record = 0;
          std::size_t next_message = 0;
          for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
            for (const CANMessage& frame : piece) {
              progress.tick();
              const std::uint64_t r = record++;
              if (next_message < reassembled.size() && reassembled[next_message].frame == r) {
                order.emplace_back(reassembled[next_message++].timestamp_us, 2 * r + 1);
              }
              const bool before = frame.timestamp_us < start_us;
              if (before ? !primed : end_us && frame.timestamp_us >= *end_us) continue;
              if (!chosen(frame.can_id)) continue;
              const std::uint32_t key = decoder.series_key(frame.can_id);
              if (key == FrameDecoder::NONE || position[key] == FrameDecoder::NONE) continue;
              if (!decoder.decodes(key, frame.data())) continue;
              order.emplace_back(frame.timestamp_us, 2 * r);
            }
          }
          std::sort(order.begin(), order.end());
          progress.finish();
        }
        for (const auto& [t, place] : order) {
          if (place % 2 == 0) {
            feed_frame(reader.at(place / 2), place / 2);
          } else {
            feed_message(reassembled.completed_by(place / 2));
          }
        }
      }
      writer.finish(console_);
      if (guard_ != nullptr) guard_->record_file(output);
    } else {
      write_by_series(configuration, table_options, *spill, reassembled, decoder, series, pass,
                      {output, console_, *progress_, guard_});
    }
  } catch (const std::bad_alloc&) {
    // Memory may have run out while a table was being written; its part written is then kept.
    const std::string part = take_kept_part();
    std::throw_with_nested(
        std::runtime_error(reader.path() + " is too large for memory: no room to convert its " +
                           std::to_string(kept) + " frames" + (part.empty() ? "" : " (" + part + ")")));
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

OutputOptions FrameLogConverter::output_options(const Configuration& configuration) const {
  OutputOptions options = configuration.output_options;
  // A part kept after a failed write must not land on what the guard protects either.
  if (guard_ != nullptr) {
    options.is_protected = [guard = guard_](const std::string& path) { return guard->protects(path); };
  }
  return options;
}

}  // namespace tavrel
