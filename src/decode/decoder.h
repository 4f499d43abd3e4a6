#pragma once

// Decoding frame payloads with a message's decode plan (decode_plan.h). Frame-level trouble is
// expected in real logs and is not an exception: decode_frame says whether the frame decoded.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "decode/dbc.h"
#include "decode/decimal.h"

namespace tavrel {

/// One signal of a decoded frame.
struct SignalValue {
  /// False for a multiplexed signal that this frame does not carry; `raw` and `physical` are then
  /// meaningless.
  bool carried = false;
  /// The signal's bits: int64 for a signed integer signal (two's complement applied), uint64 for an
  /// unsigned one, the IEEE value for a float signal.
  Number raw;
  /// raw * factor + offset, with factor and offset the decimal numbers written in the DBC: the
  /// nearest double to the exact result, or the exact whole number when the signal is an integer
  /// signal with whole factor and offset (a double only beyond 64 bits). Float signals are scaled in
  /// double arithmetic.
  Number physical;
};

/// Decodes `data` as a frame of `message` into `out`, one entry per signal in the message's order.
/// Returns false, leaving `out` unspecified, when the payload is shorter than a signal it carries
/// needs (or `out` is too small). Longer payloads are fine. Never allocates.
bool decode_frame(const Message& message, std::span<const std::uint8_t> data,
                  std::span<SignalValue> out) noexcept;

/// The label that `signal`'s value table gives a decoded raw value, or nullptr. The key is the raw
/// value: a float signal's value truncated toward zero; NaN, infinities and values beyond the
/// 64-bit range match nothing.
const std::string* find_label(const Signal& signal, const Number& raw) noexcept;

}  // namespace tavrel
