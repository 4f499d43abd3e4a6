#pragma once

#include <cstdint>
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
  std::vector<DecodedValue> values;  // one per frame of the message, in frame order
};

/// One message's decoded frames. Every `values` list is exactly as long as `timestamps_us`;
/// entry i of each belongs to the message's i-th decoded frame.
struct MessageSeries {
  const Message* message = nullptr;
  std::vector<std::uint64_t> timestamps_us;  // frame times; seconds are timestamp_us / 1e6
  std::vector<SignalSeries> signals;         // database signal order
};

/// The decoded table of one log: database message order, only messages with decoded frames.
using DecodedData = std::vector<MessageSeries>;

}  // namespace tavrel
