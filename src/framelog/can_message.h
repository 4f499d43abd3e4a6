#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavrel {

/// Size of one frame record in a log file.
inline constexpr std::size_t STRUCT_SIZE = 21;
/// Payload bytes a record can carry.
inline constexpr std::size_t MAX_DATA_SIZE = 8;

/// One logged frame. The payload is held inline, so a list of millions of frames is one allocation.
struct CANMessage {
  std::uint64_t timestamp_us = 0;  ///< microseconds since 1970-01-01 00:00:00 UTC
  std::uint32_t can_id = 0;        ///< identifier exactly as the logger stored it
  std::uint8_t dlc = 0;            ///< data length code as stored; may exceed 8
  std::array<std::uint8_t, MAX_DATA_SIZE> payload{};  ///< bytes past data_size() are zero

  /// Number of payload bytes the frame carries: min(dlc, 8).
  std::size_t data_size() const { return std::min<std::size_t>(dlc, MAX_DATA_SIZE); }
  /// The payload: the first min(dlc, 8) bytes of the record's payload area.
  std::span<const std::uint8_t> data() const { return {payload.data(), data_size()}; }

  friend bool operator==(const CANMessage&, const CANMessage&) = default;
};

/// Diagnostic text form: "CANMessage(id=0x7B, dlc=3, ts=1500000)".
std::string to_string(const CANMessage& message);

}  // namespace tavrel
