#include "decode/decode_messages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <variant>
#include <vector>

#include "decode/decoder.h"
#include "decode/signal_selection.h"
#include "io/progress.h"

namespace tavrel {

namespace {

DecodedValue to_cell(const Number& number) {
  return std::visit([](auto v) { return DecodedValue(v); }, number);
}

}  // namespace

DecodedData decode_messages(const Database& db, std::span<const CANMessage> messages, bool apply_value_table,
                            std::ostream& report, ProgressSink& progress_sink,
                            const SignalSelection* selection) {
  const std::vector<Message>& definitions = db.messages();
  constexpr std::uint32_t UNKNOWN = std::numeric_limits<std::uint32_t>::max();

  // With a selection, each message that has a chosen signal is decoded by a copy reduced to those
  // signals (and their multiplexors) into a table of the chosen signals alone; the other messages'
  // frames are not decoded at all.
  const std::vector<Message>& tables = selection == nullptr ? definitions : selection->tables();
  const auto wanted = [&](std::size_t k) { return selection == nullptr || selection->has_signals(k); };

  // One lookup per frame. The message of each frame is kept, so every list gets its place, sized
  // for the number of frames its message has, before anything is decoded.
  std::vector<std::uint32_t> message_of(messages.size(), UNKNOWN);
  std::vector<std::size_t> frame_count(definitions.size(), 0);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (const Message* m = db.find(messages[i].can_id)) {
      const auto index = static_cast<std::size_t>(m - definitions.data());
      if (!wanted(index)) continue;
      message_of[i] = static_cast<std::uint32_t>(index);
      ++frame_count[index];
    }
  }

  std::vector<DecodedDataBuilder::Room> rooms(definitions.size());
  for (std::size_t k = 0; k < definitions.size(); ++k) rooms[k] = {&tables[k], frame_count[k]};
  DecodedDataBuilder table(rooms);
  std::size_t most_signals = 0;
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    if (!wanted(k)) continue;
    const Message& decoder = selection == nullptr ? definitions[k] : selection->decoder(k).message;
    most_signals = std::max(most_signals, decoder.signals.size());
  }

  std::vector<SignalValue> values(most_signals);
  std::size_t decoded = 0;
  Progress progress(progress_sink, "디코딩", messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    progress.tick();
    if (message_of[i] == UNKNOWN) continue;
    const CANMessage& frame = messages[i];
    const ReducedMessage* reduced = selection == nullptr ? nullptr : &selection->decoder(message_of[i]);
    if (!decode_frame(reduced == nullptr ? definitions[message_of[i]] : reduced->message, frame.data(), values)) {
      continue;  // payload too short: dropped
    }

    const Message& message = tables[message_of[i]];
    DecodedDataBuilder::Frame row = table.append(message_of[i], frame.timestamp_us);
    for (std::size_t j = 0; j < message.signals.size(); ++j) {
      const SignalValue& value = values[reduced == nullptr ? j : reduced->positions[j]];
      if (!value.carried) continue;  // none: a multiplexed signal this frame does not carry
      // Value tables are keyed by raw value. Where a value has no label it stays the number it
      // is, NaN and infinities included.
      const std::string* label = apply_value_table ? find_label(message.signals[j], value.raw) : nullptr;
      row.set(j, label != nullptr ? DecodedValue(label) : to_cell(value.physical));
    }
    ++decoded;
  }

  progress.finish();
  report << "✓ 메시지 디코딩 완료: " << decoded << "/" << messages.size() << " 개\n";
  return std::move(table).finish();
}

}  // namespace tavrel
