#pragma once

// A log's census: how many frames each CAN identifier has, when it was first and last seen, and
// with which DLCs. Counting decodes nothing.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "framelog/can_message.h"

namespace tavrel {

/// The frames of one identifier.
struct IdentifierCount {
  std::uint32_t can_id = 0;
  std::uint64_t frames = 0;
  std::uint64_t first_us = 0;  ///< time of its first frame in file order
  std::uint64_t last_us = 0;   ///< time of its last frame in file order
  std::bitset<256> dlcs;       ///< every DLC its frames carried, as stored
};

/// Counts frames by identifier as they come, in file order.
class IdCensus {
 public:
  void add(const CANMessage& frame) {
    // Logs mostly repeat an identifier in runs or cycles of a few: the last one is checked first.
    IdentifierCount* entry = last_ != nullptr && last_->can_id == frame.can_id ? last_ : &entry_of(frame);
    if (entry->frames++ == 0) entry->first_us = frame.timestamp_us;
    entry->last_us = frame.timestamp_us;
    entry->dlcs.set(frame.dlc);
    last_ = entry;
  }

  /// Every identifier seen, in ascending order.
  std::vector<IdentifierCount> by_identifier() const;

 private:
  IdentifierCount& entry_of(const CANMessage& frame);

  std::vector<IdentifierCount> entries_;  // in order of first appearance
  std::unordered_map<std::uint32_t, std::size_t> index_;
  IdentifierCount* last_ = nullptr;
};

}  // namespace tavrel
