#include "decode/signal_selection.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <utility>

#include "dbc/j1939.h"
#include "decode/decoder.h"

namespace tavrel {

namespace {

std::string full_name(const Message& message, const Signal& signal) {
  std::string name;
  name.reserve(message.name.size() + 1 + signal.name.size());
  return name.append(message.name).append(".").append(signal.name);
}

// A pattern as a list of what each position asks for, for measuring how far a name is from it.
struct PatternToken {
  enum Kind : std::uint8_t { Literal, AnyOne, AnyRun } kind = Literal;
  char c = 0;
};

std::vector<PatternToken> tokenize(std::string_view pattern) {
  std::vector<PatternToken> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      tokens.push_back({PatternToken::AnyRun, 0});
    } else if (c == '?') {
      tokens.push_back({PatternToken::AnyOne, 0});
    } else if (c == '[' && pattern.find(']', i + 2) != std::string_view::npos) {
      // A set counts as any one character: near enough for ranking suggestions.
      i = pattern.find(']', i + 2);
      tokens.push_back({PatternToken::AnyOne, 0});
    } else if (c == '\\' && i + 1 < pattern.size()) {
      tokens.push_back({PatternToken::Literal, pattern[++i]});
    } else {
      tokens.push_back({PatternToken::Literal, c});
    }
  }
  return tokens;
}

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The fewest characters to insert, delete or replace in `name` so that it matches the pattern,
// letter case ignored: the edit distance of approximate pattern matching, one row at a time.
std::size_t distance(std::span<const PatternToken> pattern, std::string_view name,
                     std::vector<std::size_t>& row, std::vector<std::size_t>& next) {
  const std::size_t n = name.size();
  row.resize(n + 1);
  next.resize(n + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});  // an empty pattern: delete every character
  for (const PatternToken& t : pattern) {
    next[0] = t.kind == PatternToken::AnyRun ? row[0] : row[0] + 1;
    for (std::size_t j = 1; j <= n; ++j) {
      if (t.kind == PatternToken::AnyRun) {
        next[j] = std::min(row[j], next[j - 1]);
      } else {
        const bool same = t.kind == PatternToken::AnyOne || fold(t.c) == fold(name[j - 1]);
        next[j] = std::min({row[j - 1] + (same ? 0 : 1), row[j] + 1, next[j - 1] + 1});
      }
    }
    std::swap(row, next);
  }
  return row[n];
}

}  // namespace

bool glob_match(const std::string& pattern, const std::string& name) {
  // Neither FNM_PATHNAME nor FNM_PERIOD: a name is no path, and '*' spans the dot between message
  // and signal ("*RPM" finds EngineData.RPM).
  return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

namespace {

/// A pattern without a '.' names signals by their own name, in every message and series.
bool is_bare(const std::string& pattern) { return pattern.find('.') == std::string::npos; }

/// Whether a pattern matches "Series.Signal" (`name`) or, when it is bare, `signal` alone.
bool any_match(std::span<const std::string> patterns, const std::string& name, const std::string& signal,
               std::vector<bool>* used) {
  bool matched = false;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (glob_match(patterns[p], name) || (is_bare(patterns[p]) && glob_match(patterns[p], signal))) {
      matched = true;
      if (used == nullptr) return true;
      (*used)[p] = true;
    }
  }
  return matched;
}

/// Whether a pattern with no wildcard can name a sender's series of the message at all: only the
/// names of that form ("EEC1_SA03.Speed") are then tried, not the 256 of every signal.
bool may_name_a_sender(const std::string& pattern, const std::string& message_name) {
  if (pattern.find_first_of("*?[\\") != std::string::npos) return true;
  return pattern.size() > message_name.size() + 6 && pattern.starts_with(message_name) &&
         pattern.compare(message_name.size(), 3, "_SA") == 0;
}

}  // namespace

SignalSelection::SignalSelection(const Database& db, std::span<const std::string> patterns,
                                 const MessageMatcher* matcher)
    : patterns_(patterns.begin(), patterns.end()), db_(&db) {
  const std::vector<Message>& messages = db.messages();
  chosen_.resize(messages.size());
  by_pgn_.resize(messages.size(), false);
  std::vector<bool> used(patterns.size(), false);
  std::string name;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    const Message& message = messages[k];
    for (std::size_t j = 0; j < message.signals.size(); ++j) {
      name = full_name(message, message.signals[j]);
      // Every pattern is tried, not just up to the first match, so each one's use is known.
      bool chosen = any_match(patterns, name, message.signals[j].name, &used);
      if (matcher != nullptr && matcher->matches_by_pgn(k)) {
        by_pgn_[k] = true;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
          if (!may_name_a_sender(patterns[p], message.name)) continue;
          for (unsigned address = 0; address < 256; ++address) {
            name = j1939::sender_series_name(message.name, static_cast<std::uint8_t>(address)) + "." +
                   message.signals[j].name;
            if (glob_match(patterns[p], name)) {
              chosen = used[p] = true;
              break;
            }
          }
        }
      }
      if (chosen) chosen_[k].push_back(static_cast<std::uint32_t>(j));
    }
  }
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (!used[p]) unmatched_.push_back(patterns[p]);
  }
  tables_.resize(messages.size());
  decoders_.resize(messages.size());
  for (std::size_t k = 0; k < messages.size(); ++k) {
    Message& table = tables_[k];
    table.name = messages[k].name;
    table.frame_id = messages[k].frame_id;
    table.extended = messages[k].extended;
    table.size = messages[k].size;
    for (const std::uint32_t j : chosen_[k]) table.signals.push_back(messages[k].signals[j]);
    if (!chosen_[k].empty()) decoders_[k] = reduce_message(messages[k], chosen_[k]);
  }
}

bool SignalSelection::wants_series(std::size_t message, std::optional<std::uint8_t> source_address) const {
  const Message& m = db_->messages()[message];
  const std::string series = source_address ? j1939::sender_series_name(m.name, *source_address) : m.name;
  // The frames from the message's own address form its plain series, which a pattern may also name
  // by that address ("EEC1_SA00.*" for an EEC1 sent from 00).
  const std::string own = !source_address && by_pgn_[message]
                              ? j1939::sender_series_name(m.name, j1939::source_address_of(m.frame_id))
                              : std::string();
  for (const std::uint32_t j : chosen_[message]) {
    const std::string& signal = m.signals[j].name;
    if (any_match(patterns_, series + "." + signal, signal, nullptr)) return true;
    if (!own.empty() && any_match(patterns_, own + "." + signal, signal, nullptr)) return true;
  }
  return false;
}

ReducedMessage reduce_message(const Message& message, std::span<const std::uint32_t> chosen) {
  // Keep each chosen signal and its multiplexors up the chain; a multiplexor that is not chosen
  // is decoded only to tell which frames carry the signals it selects.
  const MessagePlan plan = plan_message(message);
  std::vector<bool> keep(message.signals.size(), false);
  for (const std::uint32_t j : chosen) {
    std::int32_t s = static_cast<std::int32_t>(j);
    // A chain that loops (the plan marks its signals never carried) ends when it meets a kept one.
    while (s >= 0 && !keep[static_cast<std::size_t>(s)]) {
      keep[static_cast<std::size_t>(s)] = true;
      s = plan.signals[static_cast<std::size_t>(s)].mux_parent;
    }
  }
  ReducedMessage reduced;
  reduced.message.name = message.name;
  reduced.message.frame_id = message.frame_id;
  reduced.message.extended = message.extended;
  reduced.message.size = message.size;
  std::vector<std::uint32_t> position(message.signals.size(), 0);
  for (std::size_t j = 0; j < message.signals.size(); ++j) {
    if (!keep[j]) continue;
    position[j] = static_cast<std::uint32_t>(reduced.message.signals.size());
    Signal& copy = reduced.message.signals.emplace_back(message.signals[j]);
    copy.value_table = ValueTable{};  // labels are looked up in the table's copy of the signal
  }
  // The multiplexors are found again by name and position; every signal that could have been
  // found before the kept one in the whole message comes before it here too, so each signal gets
  // the same multiplexor as in the database.
  reduced.plan = plan_message(reduced.message);
  for (const std::uint32_t j : chosen) reduced.positions.push_back(position[j]);
  return reduced;
}

std::vector<std::string> close_names(const Database& db, std::string_view pattern, std::size_t count) {
  const std::vector<PatternToken> tokens = tokenize(pattern);

  struct Candidate {
    std::size_t distance;
    std::size_t order;
    std::string name;
  };
  std::vector<Candidate> candidates;
  std::vector<std::size_t> row, next;
  std::size_t order = 0;
  // The signal part alone is measured too, against the pattern's part after its last '.': a user
  // who thinks in signal names, or who has the message's name wrong, is still shown the signal. A
  // pattern that names a message is a step further from a name that only shares the signal part,
  // and its signal part counts only when it names one signal: "Brake.*" is about the message.
  const std::size_t dot = pattern.rfind('.');
  const bool bare = dot == std::string_view::npos;
  const std::string_view signal_part = bare ? pattern : pattern.substr(dot + 1);
  const bool by_signal = bare || signal_part.find_first_of("*?[") == std::string_view::npos;
  const std::vector<PatternToken> signal_tokens = bare ? tokens : tokenize(signal_part);
  const std::size_t signal_penalty = bare ? 0 : 1;
  // Up to two edits, or two in five of the name's characters: beyond that a name is a guess.
  const auto close_enough = [](std::size_t d, std::size_t size) {
    return d <= std::max<std::size_t>(2, size * 2 / 5);
  };
  constexpr std::size_t FAR = ~std::size_t{0};
  for (const Message& message : db.messages()) {
    for (const Signal& signal : message.signals) {
      std::string name = full_name(message, signal);
      const std::size_t whole = distance(tokens, name, row, next);
      const std::size_t part = by_signal ? distance(signal_tokens, signal.name, row, next) : FAR;
      const std::size_t d =
          std::min(close_enough(whole, name.size()) ? whole : FAR,
                   part != FAR && close_enough(part, signal.name.size()) ? part + signal_penalty : FAR);
      if (d != FAR) candidates.push_back({d, order, std::move(name)});
      ++order;
    }
  }
  const std::size_t shown = std::min(count, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(shown),
                    candidates.end(), [](const Candidate& a, const Candidate& b) {
                      return a.distance != b.distance ? a.distance < b.distance : a.order < b.order;
                    });
  // Names clearly farther off than the closest one would only hide it.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < shown && candidates[i].distance <= candidates[0].distance + 1; ++i) {
    names.push_back(std::move(candidates[i].name));
  }
  return names;
}

}  // namespace tavrel
