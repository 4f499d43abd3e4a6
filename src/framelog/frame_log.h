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
#include "io/report.h"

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
std::vector<CANMessage> read_bin_file(const std::string& bin_path, ReportSink& report, const FrameFilter& filter,
                                      LogSummary& summary);

}  // namespace tavrel
