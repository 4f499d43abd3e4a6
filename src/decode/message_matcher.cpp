#include "decode/message_matcher.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "decode/j1939.h"

namespace tavrel {

namespace {

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

/// Whether a DBC identifier is a 29-bit one: flagged extended, or too large for 11 bits.
bool is_extended(const Message& m) {
  return (m.extended || m.frame_id > j1939::MAX_STANDARD_ID) && m.frame_id <= j1939::MAX_EXTENDED_ID;
}

}  // namespace

MessageMatcher::MessageMatcher(const Database& db, bool all_extended_j1939) {
  const std::vector<Message>& messages = db.messages();
  by_id_.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // A later message with the same identifier wins, as in Database::find.
    by_id_[messages[i].frame_id] = static_cast<std::uint32_t>(i);
  }

  // PGN groups in file order. A message that a later one with the same identifier hides is left
  // out: no frame ever reaches it.
  std::map<std::uint32_t, std::vector<Candidate>> groups;
  bool any_extended = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    if (!is_extended(m)) continue;
    any_extended = true;
    if (!(m.j1939 || all_extended_j1939) || by_id_[m.frame_id] != i) continue;
    groups[j1939::pgn_of(m.frame_id)].push_back(
        {static_cast<std::uint32_t>(i), j1939::source_address_of(m.frame_id)});
  }
  if (all_extended_j1939 && !any_extended) {
    warnings_.push_back(
        "--j1939: the database has no extended (29-bit) message; frames are matched by their whole "
        "identifier only");
  }

  by_pgn_.reserve(groups.size());
  for (const auto& [pgn, group] : groups) {
    by_pgn_[pgn] = {static_cast<std::uint32_t>(candidates_.size()), static_cast<std::uint32_t>(group.size())};
    candidates_.insert(candidates_.end(), group.begin(), group.end());
    if (group.size() < 2) continue;
    std::string line = "messages ";
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (k > 0) line += k + 1 == group.size() ? " and " : ", ";
      const Message& m = messages[group[k].message];
      line += m.name + " (" + hex(m.frame_id, 8) + ")";
    }
    line += " share PGN " + std::to_string(pgn) + " (" + hex(pgn, 4) +
            "); a frame of it that no identifier matches goes to the one with the frame's source address, "
            "else to " +
            messages[group.back().message].name;
    warnings_.push_back(std::move(line));
  }
}

MessageMatcher::Match MessageMatcher::match(std::uint32_t can_id) const noexcept {
  if (const auto it = by_id_.find(can_id); it != by_id_.end()) return {it->second, OWN_SENDER};
  if (by_pgn_.empty() || !j1939::is_j1939_id(can_id)) return {};
  const auto it = by_pgn_.find(j1939::pgn_of(can_id));
  if (it == by_pgn_.end()) return {};
  const std::uint8_t source_address = j1939::source_address_of(can_id);
  const Candidate* first = candidates_.data() + it->second.first;
  for (const Candidate* c = first + it->second.count; c-- != first;) {
    if (c->source_address == source_address) return {c->message, OWN_SENDER};
  }
  return {first[it->second.count - 1].message, source_address};
}

}  // namespace tavrel
