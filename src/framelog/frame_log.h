#pragma once

// The frame log: the logger's 21-byte records (can_message.h) and reading a whole log into the frame
// list. The raw table of undecoded frames is written by the tables layer (tables/raw_table.h).

#include <cstddef>
#include <cstdint>
#include <functional>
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
  /// When set, each frame before the window's start is shown to it, with its record number, and
  /// then left out like the others (so that what ends inside the window can be followed from its
  /// beginning).
  std::function<void(const CANMessage&, std::size_t)> before_start = {};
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

}  // namespace tavrel
