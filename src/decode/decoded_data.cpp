#include "decode/decoded_data.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "framelog/huge_pages.h"

namespace tavrel {

static_assert(std::is_trivially_destructible_v<DecodedValue> && std::is_trivially_copyable_v<DecodedValue>,
              "values are created in raw memory and never destroyed one by one");
static_assert(alignof(DecodedValue) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

DecodedData::Block::Block(std::size_t time_count, std::size_t value_count) {
  const std::size_t values_at =
      (time_count * sizeof(std::uint64_t) + alignof(DecodedValue) - 1) / alignof(DecodedValue) * alignof(DecodedValue);
  const std::size_t size = values_at + value_count * sizeof(DecodedValue);
  // new std::byte[] leaves the memory untouched: pages are only taken as the lists fill.
  bytes.reset(new std::byte[size]);
  advise_huge_pages(bytes.get(), size);
  times = reinterpret_cast<std::uint64_t*>(bytes.get());
  values = reinterpret_cast<DecodedValue*>(bytes.get() + values_at);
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
  std::uninitialized_copy(timestamps_us.begin(), timestamps_us.end(), block.times);
  series.timestamps_us = {block.times, frames};
  for (std::size_t j = 0; j < columns.size(); ++j) {
    DecodedValue* values = block.values + j * frames;
    std::uninitialized_copy(columns[j].begin(), columns[j].end(), values);
    series.signals.push_back({&message.signals[j], {values, frames}});
  }
}

DecodedDataBuilder::DecodedDataBuilder(const std::vector<Message>& messages,
                                       std::span<const std::size_t> frame_counts)
    : messages_(messages), slots_(messages.size()) {
  std::size_t times = 0;
  std::size_t values = 0;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    times += frame_counts[k];
    values += frame_counts[k] * messages[k].signals.size();
  }
  const DecodedData::Block& block = table_.blocks_.emplace_back(times, values);
  std::uint64_t* next_times = block.times;
  DecodedValue* next_values = block.values;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    slots_[k] = {next_times, next_values, frame_counts[k], 0};
    next_times += frame_counts[k];
    next_values += frame_counts[k] * messages[k].signals.size();
  }
}

DecodedData DecodedDataBuilder::finish() && {
  for (std::size_t k = 0; k < messages_.size(); ++k) {
    const Slots& slots = slots_[k];
    if (slots.count == 0) continue;
    const Message& message = messages_[k];
    MessageSeries& series = table_.series_.emplace_back();
    series.message = &message;
    series.timestamps_us = {slots.times, slots.count};
    series.signals.reserve(message.signals.size());
    for (std::size_t j = 0; j < message.signals.size(); ++j) {
      series.signals.push_back({&message.signals[j], {slots.values + j * slots.capacity, slots.count}});
    }
  }
  return std::move(table_);
}

}  // namespace tavrel
