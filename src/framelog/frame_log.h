#pragma once

// The frame log: the logger's 21-byte records (can_message.h) and reading a whole log into the frame
// list. The raw table of undecoded frames is written by the tables layer (tables/raw_table.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framelog/can_message.h"
#include "framelog/time_window.h"
#include "io/file_reader.h"
#include "io/report.h"
#include "io/spill_file.h"

namespace tavrel {

/// Parses one 21-byte record (all integers little-endian, no padding).
CANMessage from_bytes(std::span<const std::uint8_t, STRUCT_SIZE> record);

/// Cuts a log's bytes into records; a tail shorter than one record is ignored.
std::vector<CANMessage> parse_frames(std::span<const std::uint8_t> bytes);

/// Reads the whole log at `bin_path` into the frame list. Prints the two reading lines to
/// `report`. Throws std::system_error naming the file when it cannot be opened or read.
std::vector<CANMessage> read_bin_file(const std::string& bin_path, ReportSink& report);

/// What reading keeps of a log. Frames left out are only counted: they take no memory.
struct FrameFilter {
  TimeWindow window;
  /// When set, only the frames whose can_id is in this list (sorted ascending) are kept.
  std::optional<std::vector<std::uint32_t>> can_ids;
};

/// The whole log as read, whatever the filter kept.
struct LogSummary {
  std::size_t frames = 0;      ///< records in the log
  std::size_t in_window = 0;   ///< of them, those inside the filter's window
  std::uint64_t first_us = 0;  ///< time of the first record in file order
  std::uint64_t last_us = 0;   ///< time of the last record in file order
};

/// read_bin_file keeping only the frames that pass `filter`, in file order; `summary` describes
/// the whole log. The reading lines count every record.
std::vector<CANMessage> read_bin_file(const std::string& bin_path, ReportSink& report,
                                      const FrameFilter& filter, LogSummary& summary);

/// The same for a log recorded in parts: the files `parts` read in that order as one log, the
/// bytes of each following those of the one before (a record may span two parts). The reading
/// lines name the log by log_name(parts).
std::vector<CANMessage> read_bin_file(std::span<const std::string> parts, ReportSink& report,
                                      const FrameFilter& filter, LogSummary& summary);

/// The name of a log of `parts` in reports: the paths joined by " + " ("a.bin + b.bin").
std::string log_name(std::span<const std::string> parts);

/// A frame log read a piece at a time, as often as a conversion needs to go through it: memory
/// stays the same whatever the log's length. A log that cannot be read twice (a pipe) is copied
/// into a temporary file on the first pass and read from there afterwards, unless it is to be read
/// once.
class FrameLogReader {
 public:
  /// Frames a piece holds.
  static constexpr std::size_t PIECE_FRAMES = 8192;

  /// Opens the log of the files `parts` (one, or the parts of one recording read as one log, as
  /// read_bin_file does); STANDARD_INPUT is standard input. Throws std::system_error naming the
  /// file when one cannot be opened. Without `read_again`, the log is read in one pass only (no
  /// rewind(), no at()), and a pipe is not copied.
  explicit FrameLogReader(std::span<const std::string> parts, bool read_again = true);

  /// The next frames in file order, at most PIECE_FRAMES; empty at the end. Throws
  /// std::system_error naming the file when it cannot be read, std::runtime_error when its first
  /// bytes show it is no frame log. The frames stay valid until the next call.
  std::span<const CANMessage> next();
  /// From now on next() starts again at the first record.
  void rewind();
  /// The record with number `index` (counted from 0 in file order); only after a whole pass. Reads
  /// a window of records around it, so that records asked for in nearly file order cost no read
  /// each.
  const CANMessage& at(std::uint64_t index);
  /// The records a regular file holds by its size; 0 for a pipe.
  std::uint64_t expected_records() const { return file_.size_hint() / STRUCT_SIZE; }
  /// Whole records seen by the passes so far (the log's record count after one whole pass).
  std::uint64_t records() const { return records_; }
  /// The log's name in reports (log_name of its parts).
  const std::string& path() const { return path_; }

 private:
  std::size_t read_bytes(std::uint64_t offset, std::span<std::uint8_t> bytes);

  std::string path_;
  FileReader file_;
  std::optional<SpillFile> copy_;  // a log that is not seekable, as read by the first pass
  bool first_pass_ = true;
  std::uint64_t offset_ = 0;  // of the next piece
  std::uint64_t records_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::vector<CANMessage> frames_;
  std::uint64_t window_first_ = 0;  // record number of window_[0]
  std::vector<CANMessage> window_;
};

}  // namespace tavrel
