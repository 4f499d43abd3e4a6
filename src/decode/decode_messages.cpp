#include "decode/decode_messages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "decode/decoder.h"
#include "decode/j1939_transport.h"
#include "decode/message_matcher.h"
#include "decode/signal_selection.h"
#include "io/progress.h"

namespace tavrel {

namespace {

DecodedValue to_cell(const Number& number) {
  return std::visit([](auto v) { return DecodedValue(v); }, number);
}

constexpr std::uint32_t UNKNOWN = std::numeric_limits<std::uint32_t>::max();

/// Where each frame goes: its series (UNKNOWN: dropped unread), and the series in table order with
/// the room each needs and its message's index.
struct SeriesPlan {
  std::vector<std::uint32_t> key_of;              // per frame, a key of series_of
  std::vector<std::uint32_t> reassembled_key_of;  // per reassembled message, the same
  std::vector<std::uint32_t> series_of;           // per key, the series' index in rooms
  std::vector<DecodedDataBuilder::Room> rooms;
  std::vector<std::uint32_t> message_of_series;
};

// Kept out of line: the decoding loop stays small enough for its per-value calls to be inlined.
[[gnu::noinline]] SeriesPlan plan_series(const std::vector<Message>& definitions,
                                         const std::vector<Message>& tables, const MessageMatcher& matcher,
                                         std::span<const CANMessage> messages,
                                         const j1939::ReassembledMessages* reassembled,
                                         const SignalSelection* selection) {
  constexpr std::size_t SENDERS = 256;
  const auto wanted = [&](std::size_t k) { return selection == nullptr || selection->has_signals(k); };
  SeriesPlan plan;
  std::vector<std::uint32_t>& key_of = plan.key_of;
  std::vector<std::uint32_t>& series_of = plan.series_of;
  std::vector<DecodedDataBuilder::Room>& rooms = plan.rooms;
  std::vector<std::uint32_t>& message_of_series = plan.message_of_series;

  // One lookup per frame. The series of each frame is kept, so every list gets its place, sized
  // for the number of frames its series has, before anything is decoded. A series is keyed by its
  // message's index, or for the frames of another sender by a key past the messages, handed out
  // as each such series first appears (sender_keys holds 256 keys for each message with such
  // frames). The keys stay few, so the decoding loop finds a frame's series in a small table.
  struct SenderSeries {
    std::uint32_t message = 0;
    std::uint8_t source_address = 0;
  };
  // With a selection, a series is left out when no pattern names it with one of its signals (a
  // pattern "EEC1_SA03.*" wants that sender's EEC1 frames, not EEC1's own).
  constexpr std::uint32_t LEFT_OUT = UNKNOWN - 1;
  std::vector<bool> own_wanted(definitions.size());
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    own_wanted[k] = wanted(k) && (selection == nullptr || selection->wants_series(k, std::nullopt));
  }
  key_of.assign(messages.size(), UNKNOWN);
  std::vector<std::size_t> frame_count(definitions.size(), 0);
  std::vector<std::uint32_t> senders_at(definitions.size(), UNKNOWN);
  std::vector<std::uint32_t> sender_keys;
  std::vector<SenderSeries> sender_series;  // by key - definitions.size()
  // The key of the series a frame (or reassembled message) with identifier `can_id` goes to,
  // counted there, or UNKNOWN.
  const auto key_for = [&](std::uint32_t can_id) -> std::uint32_t {
    const MessageMatcher::Match match = matcher.match(can_id);
    if (match.message == MessageMatcher::NO_MESSAGE || !wanted(match.message)) return UNKNOWN;
    std::uint32_t key = match.message;
    if (match.sender == MessageMatcher::OWN_SENDER) {
      if (!own_wanted[key]) return UNKNOWN;
    } else {
      std::uint32_t& first = senders_at[match.message];
      if (first == UNKNOWN) {
        first = static_cast<std::uint32_t>(sender_keys.size());
        sender_keys.resize(sender_keys.size() + SENDERS, UNKNOWN);
      }
      std::uint32_t& sender_key = sender_keys[first + match.sender];
      if (sender_key == UNKNOWN && selection != nullptr &&
          !selection->wants_series(match.message, static_cast<std::uint8_t>(match.sender))) {
        sender_key = LEFT_OUT;
      }
      if (sender_key == LEFT_OUT) return UNKNOWN;
      if (sender_key == UNKNOWN) {
        sender_key = static_cast<std::uint32_t>(frame_count.size());
        frame_count.push_back(0);
        sender_series.push_back({match.message, static_cast<std::uint8_t>(match.sender)});
      }
      key = sender_key;
    }
    ++frame_count[key];
    return key;
  };
  for (std::size_t i = 0; i < messages.size(); ++i) key_of[i] = key_for(messages[i].can_id);
  if (reassembled != nullptr) {
    for (const j1939::ReassembledMessages::Entry& entry : reassembled->entries) {
      plan.reassembled_key_of.push_back(key_for(entry.can_id));
    }
  }

  // The series in table order: each message's own, then those of its other senders by address.
  std::vector<std::uint32_t> sender_order(sender_series.size());
  for (std::uint32_t k = 0; k < sender_order.size(); ++k) sender_order[k] = k;
  std::sort(sender_order.begin(), sender_order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::pair(sender_series[a].message, sender_series[a].source_address) <
           std::pair(sender_series[b].message, sender_series[b].source_address);
  });
  series_of.assign(frame_count.size(), UNKNOWN);
  rooms.reserve(frame_count.size());
  message_of_series.reserve(frame_count.size());
  auto next_sender = sender_order.begin();
  for (std::uint32_t m = 0; m < definitions.size(); ++m) {
    series_of[m] = static_cast<std::uint32_t>(rooms.size());
    rooms.push_back({&tables[m], frame_count[m], std::nullopt});
    message_of_series.push_back(m);
    for (; next_sender != sender_order.end() && sender_series[*next_sender].message == m; ++next_sender) {
      const std::size_t key = definitions.size() + *next_sender;
      series_of[key] = static_cast<std::uint32_t>(rooms.size());
      rooms.push_back({&tables[m], frame_count[key], sender_series[*next_sender].source_address});
      message_of_series.push_back(m);
    }
  }
  return plan;
}

}  // namespace

DecodedData decode_messages(const Database& db, std::span<const CANMessage> messages, bool apply_value_table,
                            ReportSink& report, ProgressSink& progress_sink,
                            const SignalSelection* selection) {
  return decode_messages(db, MessageMatcher(db, false), messages, apply_value_table, report, progress_sink,
                         selection);
}

// Flattened: the per-frame and per-value calls (decoding, labels, the table's appends) are
// inlined into the one loop over the frames, whatever the inliner would decide for a function
// with this many callers.
[[gnu::flatten]] DecodedData decode_messages(const Database& db, const MessageMatcher& matcher,
                                             std::span<const CANMessage> messages, bool apply_value_table,
                                             ReportSink& report, ProgressSink& progress_sink,
                                             const SignalSelection* selection, bool label_columns,
                                             j1939::ReassembledMessages* reassembled) {
  const std::vector<Message>& definitions = db.messages();

  // With a selection, each message that has a chosen signal is decoded by a copy reduced to those
  // signals (and their multiplexors) into a table of the chosen signals alone; the other messages'
  // frames are not decoded at all.
  const std::vector<Message>& tables = selection == nullptr ? definitions : selection->tables();
  const auto wanted = [&](std::size_t k) { return selection == nullptr || selection->has_signals(k); };
  SeriesPlan plan = plan_series(definitions, tables, matcher, messages, reassembled, selection);
  for (DecodedDataBuilder::Room& room : plan.rooms) room.labels = label_columns;
  const std::vector<std::uint32_t>& key_of = plan.key_of;
  const std::vector<std::uint32_t>& series_of = plan.series_of;
  const std::vector<std::uint32_t>& message_of_series = plan.message_of_series;

  DecodedDataBuilder table(plan.rooms);
  std::size_t most_signals = 0;
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    if (!wanted(k)) continue;
    const Message& decoder = selection == nullptr ? definitions[k] : selection->decoder(k).message;
    most_signals = std::max(most_signals, decoder.signals.size());
  }

  // Without a selection every message decodes with its own plan, worked out once for the run.
  std::vector<MessagePlan> plans;
  if (selection == nullptr) plans = plan_messages(db);

  std::vector<SignalValue> values(most_signals);
  // Decodes `data` into series `key` at `timestamp_us`; false when no signal has a value in it
  // (too short for all of them), and then it is dropped.
  const auto decode_into = [&](std::uint32_t key, std::span<const std::uint8_t> data,
                               std::uint64_t timestamp_us) -> bool {
    const std::uint32_t series = series_of[key];
    const std::uint32_t m = message_of_series[series];
    const ReducedMessage* reduced = selection == nullptr ? nullptr : &selection->decoder(m);
    const bool any = reduced == nullptr ? decode_frame(definitions[m], plans[m], data, values)
                                        : decode_frame(reduced->message, reduced->plan, data, values);
    if (!any) return false;

    const Message& message = tables[m];
    DecodedDataBuilder::Frame row = table.append(series, timestamp_us);
    for (std::size_t j = 0; j < message.signals.size(); ++j) {
      const SignalValue& value = values[reduced == nullptr ? j : reduced->positions[j]];
      if (!value.carried) continue;  // none: a multiplexed signal this frame does not carry
      // Value tables are keyed by raw value. Where a value has no label it stays the number it
      // is, NaN and infinities included.
      const std::string* label =
          apply_value_table || label_columns ? find_label(message.signals[j], value.raw) : nullptr;
      if (label_columns) {
        row.set(j, to_cell(value.physical));
        row.set_label(j, label != nullptr ? label : &no_label());
      } else {
        row.set(j, label != nullptr ? DecodedValue(label) : to_cell(value.physical));
      }
    }
    return true;
  };

  std::size_t decoded = 0;
  Progress progress(progress_sink, Stage::Decoding, messages.size());
  std::size_t i = 0;
  const auto decode_frames_before = [&](std::size_t end) {
    for (; i < end; ++i) {
      progress.tick();
      if (key_of[i] == UNKNOWN) continue;
      decoded += decode_into(key_of[i], messages[i].data(), messages[i].timestamp_us);
    }
  };
  // A reassembled message takes its place right after the frame that completed it.
  if (reassembled != nullptr) {
    reassembled->decoded = 0;
    for (std::size_t k = 0; k < reassembled->entries.size(); ++k) {
      const j1939::ReassembledMessages::Entry& entry = reassembled->entries[k];
      decode_frames_before(entry.frame + 1);
      const std::uint32_t key = plan.reassembled_key_of[k];
      if (key == UNKNOWN) continue;
      reassembled->decoded += decode_into(key, reassembled->payload(entry), entry.timestamp_us);
    }
  }
  decode_frames_before(messages.size());

  progress.finish();
  report.frames_decoded(decoded, messages.size());
  return std::move(table).finish();
}

}  // namespace tavrel
