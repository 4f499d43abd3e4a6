#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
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

/// A list of decoded values stored compactly: the eight bytes of each value in one array and its
/// kind (the DecodedValue alternative) in a byte array beside it, nine bytes a value where a
/// DecodedValue takes sixteen. Tens of millions of values are held at once; every byte saved is
/// one less to fault in, fill and read back. Reading gives DecodedValue.
///
/// The values of one message lie frame by frame (a frame's values side by side), so a signal's
/// list steps over the other signals' values: `stride` entries from one value to the next. A frame
/// is decoded and written to the wide and per-message tables as a whole; its values then share a
/// cache line or two instead of taking one each.
class ValueList {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = DecodedValue;
    using difference_type = std::ptrdiff_t;
    using reference = DecodedValue;
    using pointer = void;

    iterator() = default;
    iterator(const ValueList* list, std::size_t i) : list_(list), i_(i) {}
    DecodedValue operator*() const { return (*list_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

   private:
    const ValueList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  ValueList() = default;
  ValueList(const std::uint64_t* bits, const std::uint8_t* kinds, std::size_t size, std::size_t stride)
      : bits_(bits), kinds_(kinds), size_(size), stride_(stride) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  DecodedValue operator[](std::size_t i) const { return unpack(bits_[i * stride_], kinds_[i * stride_]); }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }
  /// Asks for value i to be fetched into the cache ahead of its use.
  void prefetch(std::size_t i) const {
    __builtin_prefetch(bits_ + i * stride_);
    __builtin_prefetch(kinds_ + i * stride_);
  }

  /// Stores `value` as the eight bytes and the kind that operator[] reads back.
  static void pack(const DecodedValue& value, std::uint64_t& bits, std::uint8_t& kind);
  static DecodedValue unpack(std::uint64_t bits, std::uint8_t kind);

 private:
  const std::uint64_t* bits_ = nullptr;
  const std::uint8_t* kinds_ = nullptr;
  std::size_t size_ = 0;
  std::size_t stride_ = 1;
};

struct SignalSeries {
  const Signal* signal = nullptr;
  ValueList values;  // one per frame of the message, in frame order
};

inline void ValueList::pack(const DecodedValue& value, std::uint64_t& bits, std::uint8_t& kind) {
  kind = static_cast<std::uint8_t>(value.index());
  switch (value.index()) {
    case 1: bits = static_cast<std::uint64_t>(std::get<1>(value)); break;
    case 2: bits = std::get<2>(value); break;
    case 3: bits = std::bit_cast<std::uint64_t>(std::get<3>(value)); break;
    case 4: bits = reinterpret_cast<std::uintptr_t>(std::get<4>(value)); break;
    default: bits = 0; break;
  }
}

inline DecodedValue ValueList::unpack(std::uint64_t bits, std::uint8_t kind) {
  switch (kind) {
    case 1: return DecodedValue(std::in_place_index<1>, static_cast<std::int64_t>(bits));
    case 2: return DecodedValue(std::in_place_index<2>, bits);
    case 3: return DecodedValue(std::in_place_index<3>, std::bit_cast<double>(bits));
    case 4: return DecodedValue(std::in_place_index<4>, reinterpret_cast<const std::string*>(static_cast<std::uintptr_t>(bits)));
    default: return DecodedValue();
  }
}

/// One message's decoded frames. Every `values` list is exactly as long as `timestamps_us`;
/// entry i of each belongs to the message's i-th decoded frame.
///
/// The frames of a J1939 message matched by parameter group from a source address other than the
/// message's own form a series of their own: `source_address` is that address and `name` the
/// message's name with it ("EEC1_SA03", j1939::sender_series_name). Tables name a series by `name`.
struct MessageSeries {
  const Message* message = nullptr;
  std::string name;                              // the message's name, or its name for one sender
  std::optional<std::uint8_t> source_address;    // set for the series of one sender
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

  /// Uninitialised memory for `time_count` frame times and `value_count` values, each as its
  /// eight bytes and its kind. Pages are only taken as the lists fill.
  struct Block {
    Block(std::size_t time_count, std::size_t value_count);
    std::uint64_t* times;
    std::uint64_t* bits;
    std::uint8_t* kinds;
    std::unique_ptr<std::uint64_t[]> memory;
  };

  std::vector<MessageSeries> series_;
  std::vector<Block> blocks_;
};

/// Builds a DecodedData frame by frame when every message's number of frames is known before:
/// each list gets its final place in one block at once.
class DecodedDataBuilder {
 public:
  /// Where the frames of one message go: frame i's time at times[i], the value of its signal j
  /// packed (ValueList::pack) at bits[i * n + j] and kinds[i * n + j], n being the message's
  /// number of signals; room for the frame count given to the constructor. Write frame `count`,
  /// then count it.
  struct Slots {
    std::uint64_t* times = nullptr;
    std::uint64_t* bits = nullptr;
    std::uint8_t* kinds = nullptr;
    std::size_t count = 0;
  };

  /// One series to build: a message of the database, the sender of its frames (nothing for the
  /// message's own), and room for `frames` frames.
  struct SeriesPlan {
    std::uint32_t message = 0;
    std::optional<std::uint8_t> source_address;
    std::size_t frames = 0;
  };

  /// Room for up to frame_counts[k] frames of messages[k], one series each. Throws std::bad_alloc.
  DecodedDataBuilder(const std::vector<Message>& messages, std::span<const std::size_t> frame_counts);
  /// Room for the series planned, in that order. Throws std::bad_alloc.
  DecodedDataBuilder(const std::vector<Message>& messages, std::vector<SeriesPlan> series);

  Slots& slots(std::size_t series) { return slots_[series]; }
  /// The table: the series in the order given, those without frames left out.
  DecodedData finish() &&;

 private:
  void allocate();

  const std::vector<Message>& messages_;
  std::vector<SeriesPlan> series_;
  std::vector<Slots> slots_;
  DecodedData table_;
};

}  // namespace tavrel
