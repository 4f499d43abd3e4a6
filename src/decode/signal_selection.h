#pragma once

// Choosing the signals a run decodes by glob patterns on their "Message.Signal" names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"
#include "decode/decode_plan.h"
#include "decode/message_matcher.h"

namespace tavrel {

/// Whether `name` matches the shell-style `pattern`: `*` any run of characters (dots included),
/// `?` one character, `[...]` one of a set (`[!...]` none of it), a backslash quoting the next
/// character. Case matters.
bool glob_match(const std::string& pattern, const std::string& name);

/// What decodes the chosen signals of one message: a copy of the message reduced to those
/// signals and the multiplexors they depend on, with its decode plan worked out afresh, and where
/// each chosen signal's value lands in the copy's decoded frame.
struct ReducedMessage {
  Message message;
  MessagePlan plan;
  std::vector<std::uint32_t> positions;  // per chosen signal, its index in `message.signals`
};

/// The signals of a database chosen by patterns, message by message in database order.
class SignalSelection {
 public:
  /// Every signal of `db` whose "Message.Signal" name matches at least one of `patterns`, or whose
  /// own name matches a pattern without a '.' ("DI_gear", "*Speed*"), in every message. With a
  /// `matcher`, a signal of a message that frames reach by J1939 PGN is also chosen by the names
  /// of its other senders' series ("EEC1_SA03.EngineSpeed").
  SignalSelection(const Database& db, std::span<const std::string> patterns,
                  const MessageMatcher* matcher = nullptr);

  /// Whether the series of `message` from `source_address` (nothing: its own) is wanted: a pattern
  /// matches the series' name with one of the message's chosen signals. The own series of a message
  /// matched by PGN is also named by its own address ("EEC1_SA00" for EEC1 from 00). Every chosen
  /// signal of the message is written in each wanted series.
  bool wants_series(std::size_t message, std::optional<std::uint8_t> source_address) const;

  /// The patterns that matched no signal of the database, in the order given.
  const std::vector<std::string>& unmatched() const { return unmatched_; }

  /// Indices of the chosen signals of message `message` (its index in the database), in the
  /// database's signal order; empty when none of its signals is chosen.
  std::span<const std::uint32_t> signals_of(std::size_t message) const { return chosen_[message]; }
  bool has_signals(std::size_t message) const { return !chosen_[message].empty(); }

  /// The database's messages, in its order, each with only its chosen signals (value tables and
  /// units included): the messages of the decoded table, whose lists and labels point into them.
  const std::vector<Message>& tables() const { return tables_; }
  /// What decodes the chosen signals of message `message`; only for messages with chosen signals.
  const ReducedMessage& decoder(std::size_t message) const { return decoders_[message]; }

 private:
  std::vector<std::vector<std::uint32_t>> chosen_;
  std::vector<bool> by_pgn_;  // per message: frames reach it by J1939 PGN
  std::vector<Message> tables_;
  std::vector<ReducedMessage> decoders_;
  std::vector<std::string> unmatched_;
  std::vector<std::string> patterns_;
  const Database* db_ = nullptr;
};

/// Reduces `message` to the signals `chosen` (indices in database order) and the chain of
/// multiplexors that selects each of them.
ReducedMessage reduce_message(const Message& message, std::span<const std::uint32_t> chosen);

/// Up to `count` "Message.Signal" names of `db` closest to `pattern`, closest first: the names
/// that match it when case is ignored, else those the fewest character edits away from matching
/// it (wildcards matching freely), whole or by the signal's own name. Names too far off to be
/// meant are left out.
std::vector<std::string> close_names(const Database& db, std::string_view pattern, std::size_t count = 3);

}  // namespace tavrel
