#include "framelog/frame_log.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>  // std::bad_alloc
#include <stdexcept>
#include <system_error>  // std::system_error

#include "csv/cells.h"
#include "csv/local_time.h"
#include "io/file_reader.h"
#include "io/huge_pages.h"

namespace tavrel {

namespace {

template <typename T>
T little_endian(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);  // one load where the machine is little-endian
  if constexpr (std::endian::native != std::endian::little) {
    T swapped = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) swapped = static_cast<T>(swapped | T{bytes[i]} << (8 * i));
    value = swapped;
  }
  return value;
}

/// Fills `message` from one record. Writing the fields where the frame is kept (not into a copy
/// that is then moved) keeps the stores and loads of a record from waiting on each other.
void read_record(const std::uint8_t* record, CANMessage& message) {
  message.timestamp_us = little_endian<std::uint64_t>(record);
  message.can_id = little_endian<std::uint32_t>(record + 8);
  message.dlc = record[12];
  // Every record has room for eight payload bytes: copy them all, then clear those past the DLC.
  std::memcpy(message.payload.data(), record + 13, MAX_DATA_SIZE);
  for (std::size_t i = message.data_size(); i < MAX_DATA_SIZE; ++i) message.payload[i] = 0;
}

}  // namespace

CANMessage from_bytes(std::span<const std::uint8_t, STRUCT_SIZE> record) {
  CANMessage message;
  read_record(record.data(), message);
  return message;
}

namespace {

/// Makes room for `count` more frames in `messages`, in huge pages where the list is large.
void reserve_frames(std::vector<CANMessage>& messages, std::size_t count) {
  if (messages.capacity() - messages.size() >= count) return;
  messages.reserve(messages.size() + count);
  advise_huge_pages(messages.data() + messages.size(),
                    (messages.capacity() - messages.size()) * sizeof(CANMessage));
}

/// Appends the frames of `bytes`, a whole number of records.
void append_frames(std::vector<CANMessage>& messages, std::span<const std::uint8_t> bytes) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += STRUCT_SIZE) {
    read_record(bytes.data() + offset, messages.emplace_back());
  }
}

/// Bytes looked at to tell a frame log from text.
constexpr std::size_t SNIFF_SIZE = 4096;

/// Whether `start`, the first bytes of a file, rule out a frame log. Frame records are binary: the
/// top bytes of every time before the year 4253 and of every CAN identifier are zero, so each
/// record has zero bytes. Text (a database or a note given as a log) has none.
bool cannot_be_frame_log(std::span<const std::uint8_t> start) {
  if (start.size() < STRUCT_SIZE) return false;  // no whole record: simply no frames
  start = start.first(std::min(start.size(), SNIFF_SIZE));
  return std::memchr(start.data(), 0, start.size()) == nullptr;
}

}  // namespace

std::vector<CANMessage> parse_frames(std::span<const std::uint8_t> bytes) {
  std::vector<CANMessage> messages;
  reserve_frames(messages, bytes.size() / STRUCT_SIZE);
  append_frames(messages, bytes.first(bytes.size() - bytes.size() % STRUCT_SIZE));
  return messages;
}

namespace {

// Decides per record whether reading keeps it, and counts what the whole log holds.
class RecordFilter {
 public:
  RecordFilter(const FrameFilter& filter, LogSummary& summary) : filter_(filter), summary_(summary) {}

  bool keep(const CANMessage& frame) {
    const std::uint64_t t = frame.timestamp_us;
    if (summary_.frames++ == 0) {
      // Offsets in the window count from this first frame.
      summary_.first_us = t;
      start_us_ = filter_.window.start ? filter_.window.start->resolve(t) : 0;
      if (filter_.window.end) end_us_ = filter_.window.end->resolve(t);
    }
    summary_.last_us = t;
    if (t < start_us_ || (end_us_ && t >= *end_us_)) return false;
    ++summary_.in_window;
    return !filter_.can_ids ||
           std::binary_search(filter_.can_ids->begin(), filter_.can_ids->end(), frame.can_id);
  }

 private:
  const FrameFilter& filter_;
  LogSummary& summary_;
  std::uint64_t start_us_ = 0;
  std::optional<std::uint64_t> end_us_;
};

// Reads the log of the files `parts` (one, or the parts of one recording) into a frame list,
// `add_frames(list, bytes)` appending the frames of each piece of whole records.
template <typename AddFrames>
std::vector<CANMessage> read_log(std::span<const std::string> parts, ReportSink& report, AddFrames add_frames,
                                 const std::size_t* counted) {
  // The log goes through a small buffer straight into the frame list: no copy of the whole file is
  // held next to the list, and the buffer stays in the cache while it is parsed.
  constexpr std::size_t PIECE_SIZE = STRUCT_SIZE * 8192;
  const std::string bin_path = log_name(parts);
  FileReader file(parts);
  std::vector<CANMessage> messages;
  // Frames kept whose time has no local date, counted while their piece is still in the cache.
  const std::uint64_t last_dated_us = last_dated_timestamp_us();
  std::size_t undated = 0;
  try {
    // Room for every record; a filtered read only touches the pages of the frames it keeps.
    reserve_frames(messages, file.size_hint() / STRUCT_SIZE);
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(PIECE_SIZE);
    std::size_t held = 0;  // bytes of an incomplete record carried over to the next piece
    for (;;) {
      const std::size_t n = file.read({piece.get() + held, PIECE_SIZE - held});
      if (n == 0) break;
      if (messages.empty() && held == 0 && cannot_be_frame_log({piece.get(), n})) {
        throw std::runtime_error(
            bin_path + " does not look like a frame log: its first " +
            std::to_string(std::min(n, SNIFF_SIZE)) +
            " bytes hold no zero byte, as in text, while frame records always have some");
      }
      held += n;
      const std::size_t whole = held - held % STRUCT_SIZE;
      if (messages.capacity() - messages.size() < whole / STRUCT_SIZE) {
        reserve_frames(messages, std::max(whole / STRUCT_SIZE, messages.size()));  // a pipe: doubles
      }
      const std::size_t before = messages.size();
      add_frames(messages, std::span<const std::uint8_t>(piece.get(), whole));
      for (std::size_t i = before; i < messages.size(); ++i)
        undated += messages[i].timestamp_us > last_dated_us;
      std::memmove(piece.get(), piece.get() + whole, held - whole);
      held -= whole;
    }
  } catch (const std::bad_alloc&) {
    const std::size_t whole = file.size_hint() / STRUCT_SIZE;
    std::throw_with_nested(std::runtime_error(
        bin_path + " is too large for memory: " +
        (whole > 0 ? "no room for its " + std::to_string(whole) + " frames"
                   : "no room for more than " + std::to_string(messages.size()) + " frames")));
  }
  report.log_read(bin_path, counted != nullptr ? *counted : messages.size(), undated);
  return messages;
}

}  // namespace

std::string log_name(std::span<const std::string> parts) {
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : " + ") + part;
  return name;
}

std::vector<CANMessage> read_bin_file(const std::string& bin_path, ReportSink& report) {
  return read_log({&bin_path, 1}, report, append_frames, nullptr);
}

std::vector<CANMessage> read_bin_file(const std::string& bin_path, ReportSink& report,
                                      const FrameFilter& filter, LogSummary& summary) {
  return read_bin_file({&bin_path, 1}, report, filter, summary);
}

std::vector<CANMessage> read_bin_file(std::span<const std::string> parts, ReportSink& report,
                                      const FrameFilter& filter, LogSummary& summary) {
  summary = LogSummary{};
  RecordFilter keep(filter, summary);
  return read_log(
      parts, report,
      [&keep](std::vector<CANMessage>& messages, std::span<const std::uint8_t> bytes) {
        for (std::size_t offset = 0; offset < bytes.size(); offset += STRUCT_SIZE) {
          // Read into the list's next place; a frame left out gives it back to the next record.
          read_record(bytes.data() + offset, messages.emplace_back());
          if (!keep.keep(messages.back())) messages.pop_back();
        }
      },
      &summary.frames);
}

FrameLogReader::FrameLogReader(std::span<const std::string> parts, bool read_again)
    : path_(log_name(parts)), file_(parts), bytes_(PIECE_FRAMES * STRUCT_SIZE), frames_(PIECE_FRAMES) {
  if (!file_.seekable() && read_again) copy_.emplace();
}

std::size_t FrameLogReader::read_bytes(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  if (file_.seekable()) return file_.read_at(offset, bytes);
  if (first_pass_) {
    // The first pass reads the pipe in order, keeping a copy of every byte for the later ones.
    const std::size_t n = file_.read(bytes);
    if (copy_) copy_->append(bytes.first(n));
    return n;
  }
  if (!copy_) throw std::logic_error(path_ + " was opened to be read once");
  const std::uint64_t end = std::min<std::uint64_t>(copy_->size(), offset + bytes.size());
  const std::size_t n = offset < end ? static_cast<std::size_t>(end - offset) : 0;
  copy_->read(offset, bytes.first(n));
  return n;
}

std::span<const CANMessage> FrameLogReader::next() {
  // Whole records only: a piece is read from a record boundary, and a tail shorter than a record
  // at the end of the log is ignored.
  std::size_t n = 0;
  if (first_pass_ && !file_.seekable()) {
    // A pipe gives what it has: fill the piece as far as the data goes.
    std::size_t got = 0;
    while (got < bytes_.size()) {
      const std::size_t more = read_bytes(offset_ + got, std::span(bytes_).subspan(got));
      if (more == 0) break;
      got += more;
    }
    n = got;
  } else {
    n = read_bytes(offset_, bytes_);
  }
  if (offset_ == 0 && cannot_be_frame_log({bytes_.data(), n})) {
    throw std::runtime_error(path_ + " does not look like a frame log: its first " +
                             std::to_string(std::min(n, SNIFF_SIZE)) +
                             " bytes hold no zero byte, as in text, while frame records always have some");
  }
  const std::size_t count = n / STRUCT_SIZE;
  for (std::size_t i = 0; i < count; ++i) read_record(bytes_.data() + i * STRUCT_SIZE, frames_[i]);
  offset_ += n;
  if (first_pass_) records_ += count;
  return {frames_.data(), count};
}

void FrameLogReader::rewind() {
  first_pass_ = false;
  offset_ = 0;
}

const CANMessage& FrameLogReader::at(std::uint64_t index) {
  if (index < window_first_ || index >= window_first_ + window_.size()) {
    // Records asked for in time order lie mostly close ahead of the last one: the window starts a
    // little before the record.
    constexpr std::size_t WINDOW_FRAMES = 1 << 17;
    window_first_ = index > WINDOW_FRAMES / 8 ? index - WINDOW_FRAMES / 8 : 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW_FRAMES, records_ - window_first_));
    std::vector<std::uint8_t> bytes(count * STRUCT_SIZE);
    const std::size_t n = read_bytes(window_first_ * STRUCT_SIZE, bytes);
    window_.resize(n / STRUCT_SIZE);
    for (std::size_t i = 0; i < window_.size(); ++i) read_record(bytes.data() + i * STRUCT_SIZE, window_[i]);
  }
  return window_[index - window_first_];
}

std::string to_string(const CANMessage& message) {
  char id[8];
  std::string text = "CANMessage(id=0x" + std::string(id, format_hex(id, message.can_id, 1));
  text += ", dlc=" + std::to_string(message.dlc) + ", ts=" + std::to_string(message.timestamp_us) + ")";
  return text;
}

}  // namespace tavrel
