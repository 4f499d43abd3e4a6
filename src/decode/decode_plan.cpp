#include "decode/decode_plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "decode/dbc.h"

namespace tavrel {

namespace {

void plan_scaling(Signal& s) {
  SignalPlan& p = s.plan;
  // The doubles for double arithmetic (NaN for a factor or offset that is no number).
  p.factor = nearest_double(s.factor).value_or(std::numeric_limits<double>::quiet_NaN());
  p.offset = nearest_double(s.offset).value_or(std::numeric_limits<double>::quiet_NaN());
  if (s.value_type != ValueType::Integer) {
    p.scaling = Scaling::Float;
    p.whole = false;
    return;
  }
  const Decimal f = parse_decimal(s.factor);
  const Decimal o = parse_decimal(s.offset);
  if (!f.exact || !o.exact) {
    p.scaling = Scaling::Approximate;
    p.whole = false;
    return;
  }
  p.whole = f.exponent >= 0 && o.exponent >= 0;
  if (f.mantissa == 1 && f.exponent == 0 && !f.negative && o.mantissa == 0) {
    p.scaling = Scaling::Identity;
    return;
  }
  const std::int64_t decimals = std::max<std::int64_t>({0, -f.exponent, -o.exponent});
  p.decimals = static_cast<std::uint16_t>(decimals);
  const auto factor = scaled(f, f.exponent + decimals);
  const auto offset = scaled(o, o.exponent + decimals);
  if (factor && offset) {
    p.scaling = p.whole ? Scaling::WholeDecimal : Scaling::RealDecimal;
    p.factor_scaled = *factor;
    p.offset_scaled = *offset;
    return;
  }
  p.scaling = Scaling::WideDecimal;
  p.factor_decimal = f;
  p.offset_decimal = o;
}

void plan_layout(Signal& s) {
  SignalPlan& p = s.plan;
  const std::uint32_t start = s.start_bit;
  const std::uint32_t length = std::clamp<std::uint32_t>(s.length, 1, 64);
  std::uint32_t last_bit = 0;  // the LSB for big-endian, the MSB for little-endian, in payload order
  if (s.byte_order == ByteOrder::LittleEndian) {
    last_bit = start + length - 1;
    p.shift = static_cast<std::uint8_t>(start & 63);
  } else {
    // Bits counted from the MSB of byte 0: the start bit is the signal's MSB and the signal runs
    // toward less significant bits, from bit 0 of a byte on to bit 7 of the next one.
    const std::uint32_t msb = (start / 8) * 8 + 7 - start % 8;
    last_bit = msb + length - 1;
    p.shift = static_cast<std::uint8_t>(63 - (last_bit & 63));
  }
  p.first_byte = static_cast<std::uint16_t>(start / 8);
  p.bytes_needed = static_cast<std::uint16_t>(last_bit / 8 + 1);
  p.fast = last_bit < 64;
  p.mask = length == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << length) - 1;
  p.sign_bit = s.is_signed && s.value_type == ValueType::Integer ? std::uint64_t{1} << (length - 1) : 0;
}

void plan_multiplexing(Message& m) {
  const std::size_t n = m.signals.size();
  std::int32_t top = -1;  // the message's multiplexor: the first plain "M" signal
  for (std::size_t i = 0; i < n && top < 0; ++i) {
    if (m.signals[i].is_multiplexor && !m.signals[i].multiplexer_value) top = static_cast<std::int32_t>(i);
  }
  for (std::size_t i = 0; i < n; ++i) {
    Signal& s = m.signals[i];
    SignalPlan& p = s.plan;
    p.mux_parent = -1;
    p.never_carried = false;
    p.mux_values.clear();
    if (!s.multiplexer_value) continue;  // plain signals and top-level multiplexors are always carried
    if (!s.multiplexor_name.empty()) {
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i && m.signals[j].name == s.multiplexor_name) {
          p.mux_parent = static_cast<std::int32_t>(j);
          break;
        }
      }
    }
    if (p.mux_parent >= 0 && !s.mux_ranges.empty()) {
      p.mux_values = s.mux_ranges;
    } else {
      // mN without SG_MUL_VAL_ (or naming no signal of the message): selected by the message's
      // multiplexor. Without any multiplexor nothing selects it, so it is always carried.
      if (p.mux_parent < 0 && top >= 0 && static_cast<std::size_t>(top) != i) p.mux_parent = top;
      p.mux_values = {MuxRange{*s.multiplexer_value, *s.multiplexer_value}};
    }
  }

  // Multiplexors first: order by the length of each signal's chain of multiplexors. A chain that
  // loops (SG_MUL_VAL_ lines naming each other) selects nothing.
  std::vector<std::uint32_t> depth(n, 0);
  bool multiplexed = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t j = m.signals[i].plan.mux_parent;
    std::uint32_t d = 0;
    while (j >= 0 && d <= n) {
      ++d;
      j = m.signals[static_cast<std::size_t>(j)].plan.mux_parent;
    }
    if (d > n) m.signals[i].plan.never_carried = true;
    depth[i] = d;
    multiplexed = multiplexed || d > 0;
  }
  m.plan.multiplexed = multiplexed;
  m.plan.order.clear();
  if (!multiplexed) return;
  m.plan.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) m.plan.order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(m.plan.order.begin(), m.plan.order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });
}

}  // namespace

void plan_message(Message& message) {
  for (Signal& s : message.signals) {
    s.plan = SignalPlan{};
    plan_layout(s);
    plan_scaling(s);
  }
  plan_multiplexing(message);
}

}  // namespace tavrel
