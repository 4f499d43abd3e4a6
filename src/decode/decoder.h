#pragma once

// Decoding frame payloads with a message's decode plan (decode_plan.h). Frame-level trouble is
// expected in real logs and is not an exception: decode_frame says whether anything decoded.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "dbc/dbc.h"
#include "dbc/decimal.h"
#include "decode/decode_plan.h"

namespace tavrel {

/// One signal of a decoded frame.
struct SignalValue {
  /// False for a multiplexed signal that this frame does not carry, and for a signal that lies
  /// wholly or partly beyond the frame's payload; `raw` and `physical` are then meaningless.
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

/// Decodes `data` as a frame of `message`, with its decode plan `plan` (plan_message), into `out`, one entry
/// per signal in the message's order: every signal that fits in the payload has its value, the others are not
/// carried. Returns true when at least one signal has a value or the message has no signals; false when none
/// has (a frame too short for all of them), `out` is too small or `plan` is not the message's. Longer
/// payloads are fine. Never allocates.
bool decode_frame(const Message& message, const MessagePlan& plan, std::span<const std::uint8_t> data,
                  std::span<SignalValue> out) noexcept;

/// The label that `signal`'s value table gives a decoded raw value, or nullptr. The key is the raw
/// value: a float signal's value truncated toward zero; NaN, infinities and values beyond the
/// 64-bit range match nothing.
const std::string* find_label(const Signal& signal, const Number& raw) noexcept;

/// The label beside a value that its value table has no label for: an empty text. It is a label
/// all the same, not "no value", so that a value and the cell beside it are always taken together.
const std::string& no_label() noexcept;

}  // namespace tavrel
