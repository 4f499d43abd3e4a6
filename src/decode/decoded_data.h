#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "decode/dbc.h"

namespace tavrel {

/// One decoded cell: nothing (a multiplexed signal this frame does not carry), a whole number
/// (signed, or unsigned when it exceeds int64), a real number, or a value-table label. A label
/// points into the database, which outlives every table, so it costs no allocation per value.
using DecodedValue = std::variant<std::monostate, std::int64_t, std::uint64_t, double, const std::string*>;

struct SignalSeries {
  const Signal* signal = nullptr;
  std::span<const DecodedValue> values;  // one per frame of the message, in frame order
};

/// One message's decoded frames. Every `values` list is exactly as long as `timestamps_us`;
/// entry i of each belongs to the message's i-th decoded frame.
struct MessageSeries {
  const Message* message = nullptr;
  std::span<const std::uint64_t> timestamps_us;  // frame times; seconds are timestamp_us / 1e6
  std::vector<SignalSeries> signals;             // database signal order
};

/// The decoded table of one log: database message order, only messages with decoded frames.
///
/// The table owns the memory its series' lists point into. A log of millions of frames has tens
/// of millions of values; decode_messages puts all of them in one block sized in advance (no list
/// ever grows or moves, and the block can live in huge pages), where a vector per signal would
/// mean thousands of allocations scattered over the heap. Moving a table keeps its lists where
/// they are; copying is not offered.
class DecodedData {
 public:
  DecodedData() = default;
  DecodedData(DecodedData&&) noexcept = default;
  DecodedData& operator=(DecodedData&&) noexcept = default;
  DecodedData(const DecodedData&) = delete;
  DecodedData& operator=(const DecodedData&) = delete;
  ~DecodedData() = default;

  /// Appends a series for `message` holding copies of `timestamps_us` and of `columns`, one list
  /// per signal of the message, each as long as `timestamps_us` (for tables built by hand).
  /// Throws std::invalid_argument when the lists do not fit the message.
  void add(const Message& message, std::span<const std::uint64_t> timestamps_us,
           std::span<const std::vector<DecodedValue>> columns);

  std::vector<MessageSeries>::const_iterator begin() const { return series_.begin(); }
  std::vector<MessageSeries>::const_iterator end() const { return series_.end(); }
  std::size_t size() const { return series_.size(); }
  bool empty() const { return series_.empty(); }
  const MessageSeries& operator[](std::size_t i) const { return series_[i]; }

 private:
  friend class DecodedDataBuilder;

  /// Uninitialised memory for `times` frame times followed by `values` values; the objects are
  /// created in it as they are written (both types are trivially destructible).
  struct Block {
    Block(std::size_t time_count, std::size_t value_count);
    std::uint64_t* times;
    DecodedValue* values;
    std::unique_ptr<std::byte[]> bytes;
  };

  std::vector<MessageSeries> series_;
  std::vector<Block> blocks_;
};

/// Builds a DecodedData frame by frame when every message's number of frames is known before:
/// each list gets its final place in one block at once.
class DecodedDataBuilder {
 public:
  /// Where the frames of one message go: frame i's time at times[i], the value of its signal j at
  /// values[j * capacity + i]. Write frame `count`, then count it.
  struct Slots {
    std::uint64_t* times = nullptr;
    DecodedValue* values = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
  };

  /// Room for up to frame_counts[k] frames of messages[k]. Throws std::bad_alloc.
  DecodedDataBuilder(const std::vector<Message>& messages, std::span<const std::size_t> frame_counts);

  Slots& slots(std::size_t message) { return slots_[message]; }
  /// The table: the messages in the order given, those without frames left out.
  DecodedData finish() &&;

 private:
  const std::vector<Message>& messages_;
  std::vector<Slots> slots_;
  DecodedData table_;
};

}  // namespace tavrel
