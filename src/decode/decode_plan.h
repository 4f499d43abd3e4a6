#pragma once

// The decode plan of a message: worked out once from its definition in the database (bit layout,
// scaling, multiplexing) before frames are decoded, and then only read, frame by frame, by
// decode_frame.

#include <cstdint>
#include <vector>

#include "dbc/dbc.h"
#include "dbc/decimal.h"

namespace tavrel {

/// How the physical value of a signal is worked out from its raw value; chosen at load time from
/// the value type and the factor and offset as written.
enum class Scaling : std::uint8_t {
  Identity,      ///< integer signal, factor 1 and offset 0: the raw value itself
  WholeDecimal,  ///< integer signal, whole factor and offset: raw*f+o exactly in 128 bits
  RealDecimal,   ///< integer signal, decimal factor/offset: (raw*F+O) / 10^decimals, correctly rounded
  WideDecimal,   ///< like the two above, but the scaled terms need more than 64 bits: exact decimal text
  Approximate,   ///< factor/offset beyond 19 significant digits or absurd exponents: double arithmetic
  Float,         ///< IEEE float signal: value*factor+offset in double arithmetic
};

/// A signal's decode plan, worked out once when the database loads and only read per frame.
struct SignalPlan {
  // Bit layout. `fast` signals lie within the first 8 payload bytes: they are a shift and a mask of
  // the payload assembled into one little- or big-endian 64-bit word. The others are read byte by
  // byte (CAN FD signals beyond byte 8).
  bool fast = true;
  std::uint8_t shift = 0;          ///< fast: right shift of the assembled word
  std::uint16_t first_byte = 0;    ///< first payload byte holding a bit of the signal
  std::uint16_t bytes_needed = 0;  ///< payload bytes a frame needs to carry the signal
  std::uint64_t mask = 0;          ///< `length` low bits
  std::uint64_t sign_bit = 0;      ///< top bit of a signed integer signal, else 0

  // Scaling: value = (raw * factor_scaled + offset_scaled) / 10^decimals, the terms being the
  // decimal factor and offset as written, brought to one power of ten.
  Scaling scaling = Scaling::Identity;
  bool whole = true;  ///< the physical value is a whole number (integer signal, whole factor and offset)
  std::uint16_t decimals = 0;
  std::int64_t factor_scaled = 1;
  std::int64_t offset_scaled = 0;
  // Approximate and Float: the doubles nearest to factor and offset.
  double factor = 1.0;
  double offset = 0.0;
  // WideDecimal: factor and offset as decimal numbers.
  Decimal factor_decimal{.mantissa = 1};
  Decimal offset_decimal;

  // Multiplexing: the signal is carried when `mux_parent` is negative (always), or when that
  // multiplexor is itself carried and its raw value lies in `mux_values`.
  std::int32_t mux_parent = -1;
  bool never_carried = false;  ///< its multiplexor chain loops back on itself
  std::vector<MuxRange> mux_values;
};

/// A message's decode plan: whether its signals depend on multiplexors, and if so the order in
/// which to work them out (every multiplexor before the signals it selects).
struct MessagePlan {
  bool multiplexed = false;
  std::vector<std::uint32_t> order;
  std::vector<SignalPlan> signals;  ///< one per signal of the message, in its order
};

/// Works out the decode plan of `message` and its signals from their definitions.
MessagePlan plan_message(const Message& message);

/// The decode plans of every message of `db`, in its order.
std::vector<MessagePlan> plan_messages(const Database& db);

}  // namespace tavrel
