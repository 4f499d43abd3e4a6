#include "decode/decoded_data.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <variant>

#include "decode/j1939.h"
#include "framelog/huge_pages.h"

namespace tavrel {

static_assert(std::variant_size_v<DecodedValue> <= 256 && sizeof(std::uintptr_t) <= sizeof(std::uint64_t),
              "a value's kind fits a byte and its contents eight bytes");

DecodedData::Block::Block(std::size_t time_count, std::size_t value_count) {
  const std::size_t words = time_count + value_count + (value_count + 7) / 8;
  // new[] of integers leaves the memory untouched: pages are only taken as the lists fill.
  memory.reset(new std::uint64_t[words]);
  advise_huge_pages(memory.get(), words * sizeof(std::uint64_t));
  times = memory.get();
  bits = times + time_count;
  kinds = reinterpret_cast<std::uint8_t*>(bits + value_count);
}

void DecodedData::add(const Message& message, std::span<const std::uint64_t> timestamps_us,
                      std::span<const std::vector<DecodedValue>> columns) {
  if (columns.size() != message.signals.size()) {
    throw std::invalid_argument("message " + message.name + " has " + std::to_string(message.signals.size()) +
                                " signals, not " + std::to_string(columns.size()));
  }
  const std::size_t frames = timestamps_us.size();
  for (const std::vector<DecodedValue>& column : columns) {
    if (column.size() != frames) {
      throw std::invalid_argument("a value list of message " + message.name + " is not as long as its times");
    }
  }
  Block& block = blocks_.emplace_back(frames, frames * columns.size());
  MessageSeries& series = series_.emplace_back();
  series.message = &message;
  series.name = message.name;
  std::copy(timestamps_us.begin(), timestamps_us.end(), block.times);
  series.timestamps_us = {block.times, frames};
  const std::size_t n = columns.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < frames; ++i)
      ValueList::pack(columns[j][i], block.bits[i * n + j], block.kinds[i * n + j]);
    series.signals.push_back({&message.signals[j], ValueList(block.bits + j, block.kinds + j, frames, n)});
  }
}

DecodedDataBuilder::DecodedDataBuilder(const std::vector<Message>& messages,
                                       std::span<const std::size_t> frame_counts)
    : messages_(messages) {
  series_.reserve(messages.size());
  for (std::size_t k = 0; k < messages.size(); ++k) {
    series_.push_back({static_cast<std::uint32_t>(k), std::nullopt, frame_counts[k]});
  }
  allocate();
}

DecodedDataBuilder::DecodedDataBuilder(const std::vector<Message>& messages, std::vector<SeriesPlan> series)
    : messages_(messages), series_(std::move(series)) {
  allocate();
}

void DecodedDataBuilder::allocate() {
  std::size_t times = 0;
  std::size_t values = 0;
  for (const SeriesPlan& plan : series_) {
    times += plan.frames;
    values += plan.frames * messages_[plan.message].signals.size();
  }
  const DecodedData::Block& block = table_.blocks_.emplace_back(times, values);
  slots_.resize(series_.size());
  std::size_t next_time = 0;
  std::size_t next_value = 0;
  for (std::size_t k = 0; k < series_.size(); ++k) {
    slots_[k] = {block.times + next_time, block.bits + next_value, block.kinds + next_value, 0};
    next_time += series_[k].frames;
    next_value += series_[k].frames * messages_[series_[k].message].signals.size();
  }
}

DecodedData DecodedDataBuilder::finish() && {
  for (std::size_t k = 0; k < series_.size(); ++k) {
    const Slots& slots = slots_[k];
    if (slots.count == 0) continue;
    const Message& message = messages_[series_[k].message];
    MessageSeries& series = table_.series_.emplace_back();
    series.message = &message;
    series.source_address = series_[k].source_address;
    series.name = series.source_address ? j1939::sender_series_name(message.name, *series.source_address)
                                        : message.name;
    series.timestamps_us = {slots.times, slots.count};
    const std::size_t n = message.signals.size();
    series.signals.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      series.signals.push_back(
          {&message.signals[j], ValueList(slots.bits + j, slots.kinds + j, slots.count, n)});
    }
  }
  return std::move(table_);
}

}  // namespace tavrel
