#pragma once

// The frame log: the logger's 21-byte records (can_message.h), reading a whole log into the frame
// list, and the raw table of undecoded frames (raw_table.h).

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "framelog/can_message.h"

namespace tavrel {

/// Parses one 21-byte record (all integers little-endian, no padding).
CANMessage from_bytes(std::span<const std::uint8_t, STRUCT_SIZE> record);

/// Cuts a log's bytes into records; a tail shorter than one record is ignored.
std::vector<CANMessage> parse_frames(std::span<const std::uint8_t> bytes);

/// Reads the whole log at `bin_path` into the frame list. Prints the two reading lines to
/// `report`. Throws std::system_error naming the file when it cannot be opened or read.
std::vector<CANMessage> read_bin_file(const std::string& bin_path, std::ostream& report);

}  // namespace tavrel
