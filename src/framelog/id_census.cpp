#include "framelog/id_census.h"

#include <algorithm>

namespace tavrel {

IdentifierCount& IdCensus::entry_of(const CANMessage& frame) {
  const auto [it, added] = index_.try_emplace(frame.can_id, entries_.size());
  if (added) {
    entries_.push_back({});
    entries_.back().can_id = frame.can_id;
  }
  return entries_[it->second];
}

std::vector<IdentifierCount> IdCensus::by_identifier() const {
  std::vector<IdentifierCount> sorted = entries_;
  std::sort(sorted.begin(), sorted.end(),
            [](const IdentifierCount& a, const IdentifierCount& b) { return a.can_id < b.can_id; });
  return sorted;
}

}  // namespace tavrel
