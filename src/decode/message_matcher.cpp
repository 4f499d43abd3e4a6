#include "decode/message_matcher.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "csv/cells.h"
#include "dbc/j1939.h"

namespace tavrel {

namespace {

constexpr std::size_t SHARING_NAMED = 10;  // messages named in one warning about a shared PGN

std::string hex(std::uint32_t value, std::size_t digits) { return "0x" + format_hex(value, digits); }

/// Whether a DBC identifier is a 29-bit one: flagged extended, or too large for 11 bits.
bool is_extended(const Message& m) {
  return (m.extended || m.frame_id > j1939::MAX_STANDARD_ID) && m.frame_id <= j1939::MAX_EXTENDED_ID;
}

}  // namespace

// Keys must be unique, and no value may equal NONE, which marks a free slot. The size is a power
// of two at least twice the entry count, so probing always meets a free slot and find()
// terminates.
MessageMatcher::Index::Index(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  if (entries.empty()) return;
  std::size_t size = 2;
  shift_ = 63;
  // Each doubling lowers the shift by one, so slot_of keeps just enough top bits of the product to
  // index the table. Three entries give size 8 and shift 61, hence slots 0 to 7.
  while (size < 2 * entries.size()) {
    size *= 2;
    --shift_;
  }
  slots_.resize(size);
  for (const auto& [key, value] : entries) {
    std::size_t i = slot_of(key);
    while (slots_[i].value != NONE) i = (i + 1) & (size - 1);
    slots_[i] = {key, value};
  }
}

MessageMatcher::MessageMatcher(const Database& db, bool all_extended_j1939) {
  const std::vector<Message>& messages = db.messages();
  // The identifier is compared whole (a logged frame id carries no flag bits, and the DBC's extended
  // flag is already cleared from each frame_id); a later message with the same identifier wins.
  std::unordered_map<std::uint32_t, std::uint32_t> by_id;
  for (std::size_t i = 0; i < messages.size(); ++i)
    by_id[messages[i].frame_id] = static_cast<std::uint32_t>(i);
  by_id_ = Index({by_id.begin(), by_id.end()});

  // PGN groups in file order. A message that a later one with the same identifier hides is left
  // out: no frame ever reaches it.
  std::map<std::uint32_t, std::vector<Candidate>> groups;
  bool any_extended = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    if (!is_extended(m)) continue;
    // Set before the J1939 and duplicate checks, so the warning below depends only on whether an
    // extended message exists.
    any_extended = true;
    if (!(m.j1939 || all_extended_j1939) || by_id[m.frame_id] != i) continue;
    if (by_pgn_message_.empty()) by_pgn_message_.resize(messages.size(), false);
    by_pgn_message_[i] = true;
    groups[j1939::pgn_of(m.frame_id)].push_back(
        {static_cast<std::uint32_t>(i), j1939::source_address_of(m.frame_id)});
  }
  if (all_extended_j1939 && !any_extended) {
    warnings_.push_back(
        "--j1939: the database has no extended (29-bit) message; frames are matched by their whole "
        "identifier only");
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_pgn;
  for (const auto& [pgn, group] : groups) {
    by_pgn.emplace_back(pgn, static_cast<std::uint32_t>(groups_.size()));
    // The range start is the candidate count before this group is appended, so this must precede
    // the insert. Groups of 2 and 3 messages become {0, 2} and {2, 3}.
    groups_.push_back(
        {static_cast<std::uint32_t>(candidates_.size()), static_cast<std::uint32_t>(group.size())});
    candidates_.insert(candidates_.end(), group.begin(), group.end());
    if (group.size() < 2) continue;
    // At most SHARING_NAMED messages are named: a generated database may put thousands on one PGN.
    const std::size_t named = std::min(group.size(), SHARING_NAMED);
    std::string line = "messages ";
    for (std::size_t k = 0; k < named; ++k) {
      // " and " comes before the last name only when the whole group is named. With 12 messages,
      // ten names are joined by commas and " and 2 more" follows.
      if (k > 0) line += k + 1 == group.size() ? " and " : ", ";
      const Message& m = messages[group[k].message];
      line += m.name + " (" + hex(m.frame_id, 8) + ")";
    }
    if (named < group.size()) line += " and " + std::to_string(group.size() - named) + " more";
    line += " share PGN " + std::to_string(pgn) + " (" + hex(pgn, 4) +
            "); a frame of it that no identifier matches goes to the one with the frame's source address, "
            "else to " +
            messages[group.back().message].name;
    warnings_.push_back(std::move(line));
  }
  by_pgn_ = Index(by_pgn);
}

MessageMatcher::Match MessageMatcher::match(std::uint32_t can_id) const noexcept {
  if (const std::uint32_t message = by_id_.find(can_id); message != Index::NONE) return {message, OWN_SENDER};
  if (by_pgn_.empty() || !j1939::is_j1939_id(can_id)) return {};
  const std::uint32_t group_index = by_pgn_.find(j1939::pgn_of(can_id));
  if (group_index == Index::NONE) return {};
  const Group& group = groups_[group_index];
  const std::uint8_t source_address = j1939::source_address_of(can_id);
  const Candidate* first = candidates_.data() + group.first;
  // Walks backward so that, of candidates with the same source address, the one latest in the file
  // wins.
  for (const Candidate* c = first + group.count; c-- != first;) {
    if (c->source_address == source_address) return {c->message, OWN_SENDER};
  }
  // No candidate has this source address, so it is returned as the sender to keep these frames
  // apart from the message's own. A group is created with its first candidate, so the last element
  // exists.
  return {first[group.count - 1].message, source_address};
}

}  // namespace tavrel
