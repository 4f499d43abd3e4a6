#pragma once

// Which message of the database a logged frame belongs to, and from which sender.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbc/dbc.h"

namespace tavrel {

/// Finds the message of a frame by its identifier. First the message whose identifier equals the
/// frame's whole `can_id`; failing that, for a 29-bit identifier, a J1939 message with the frame's
/// parameter group number (PGN), whatever the frame's priority, source address and (below PF 240)
/// destination address. Where several J1939 messages share a PGN, the last one in the file whose
/// source address is the frame's wins, else the last one. A frame matched by PGN from a source
/// address other than its message's own is told apart, so that each sender's frames form a series
/// of their own.
///
/// J1939 messages are those the DBC marks so (Message::j1939) and, with `all_extended_j1939` (the
/// --j1939 option), every extended message; either way only messages with a 29-bit identifier.
class MessageMatcher {
 public:
  static constexpr std::uint32_t NO_MESSAGE = 0xFFFF'FFFFu;
  /// Match::sender of a frame from its message's own source address, or matched exactly.
  static constexpr std::uint16_t OWN_SENDER = 0x100;

  struct Match {
    std::uint32_t message = NO_MESSAGE;  ///< index into Database::messages(), or NO_MESSAGE
    std::uint16_t sender = OWN_SENDER;   ///< the frame's source address when it is not the message's
  };

  MessageMatcher(const Database& db, bool all_extended_j1939);

  Match match(std::uint32_t can_id) const noexcept;

  /// Whether any frame can be matched by PGN: the database has at least one J1939 message.
  bool matches_by_pgn() const { return !by_pgn_.empty(); }
  /// Whether frames can reach message `message` (its index in the database) by PGN, and so from
  /// other senders than its own.
  bool matches_by_pgn(std::size_t message) const {
    return message < by_pgn_message_.size() && by_pgn_message_[message];
  }

  /// Findings about the database worth a warning, one line each without a prefix: sets of J1939
  /// messages that share a PGN, and --j1939 given for a database without an extended message.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  /// A map from a 32-bit key to an index, filled once, looked up once or twice for every frame of
  /// a log. Open addressing in one array (linear probing, at most half full): a lookup is a
  /// multiplication and, mostly, one cache line, where std::unordered_map chases a node per entry;
  /// the Boost of Debian 12 (1.74) has no flat map yet.
  class Index {
   public:
    static constexpr std::uint32_t NONE = 0xFFFF'FFFFu;
    /// Builds the map from unique keys.
    explicit Index(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries = {});
    std::uint32_t find(std::uint32_t key) const noexcept {
      if (slots_.empty()) return NONE;
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.value == NONE || slot.key == key) return slot.value;
      }
    }
    bool empty() const { return slots_.empty(); }

   private:
    struct Slot {
      std::uint32_t key = 0;
      std::uint32_t value = NONE;
    };
    std::size_t slot_of(std::uint32_t key) const noexcept {
      return static_cast<std::size_t>((key * 0x9E37'79B9'7F4A'7C15ull) >> shift_);
    }
    std::vector<Slot> slots_;
    unsigned shift_ = 63;
  };

  struct Candidate {
    std::uint32_t message = 0;
    std::uint8_t source_address = 0;
  };
  /// The J1939 messages of one PGN, in file order, as a range of candidates_.
  struct Group {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };

  Index by_id_;
  Index by_pgn_;  // index into groups_
  std::vector<Group> groups_;
  std::vector<Candidate> candidates_;
  std::vector<bool> by_pgn_message_;
  std::vector<std::string> warnings_;
};

}  // namespace tavrel
