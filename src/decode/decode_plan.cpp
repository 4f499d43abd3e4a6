#include "decode/decode_plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbc/dbc.h"

namespace tavrel {

namespace {

void plan_scaling(const Signal& s, SignalPlan& p) {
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

void plan_layout(const Signal& s, SignalPlan& p) {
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
  if (s.length > 64) {
    // Longer than any value this decoder holds (J1939 multi-packet texts): no payload carries it.
    p.fast = false;
    p.bytes_needed = std::numeric_limits<std::uint16_t>::max();
  }
  p.mask = length == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << length) - 1;
  p.sign_bit = s.is_signed && s.value_type == ValueType::Integer ? std::uint64_t{1} << (length - 1) : 0;
}

void plan_multiplexing(const Message& m, MessagePlan& plan) {
  const std::size_t n = m.signals.size();
  std::int32_t top = -1;  // the message's multiplexor: the first plain "M" signal
  for (std::size_t i = 0; i < n && top < 0; ++i) {
    if (m.signals[i].is_multiplexor && !m.signals[i].multiplexer_value) top = static_cast<std::int32_t>(i);
  }
  // The first two signals of each name: a signal's multiplexor is the first signal of that name
  // other than itself.
  std::unordered_map<std::string_view, std::pair<std::int32_t, std::int32_t>> by_name;
  for (std::size_t i = 0; i < n; ++i) {
    if (m.signals[i].multiplexor_name.empty()) continue;
    by_name.try_emplace(m.signals[i].multiplexor_name, -1, -1);
  }
  for (std::size_t i = 0; i < n && !by_name.empty(); ++i) {
    const auto it = by_name.find(m.signals[i].name);
    if (it == by_name.end()) continue;
    if (it->second.first < 0) {
      it->second.first = static_cast<std::int32_t>(i);
    } else if (it->second.second < 0) {
      it->second.second = static_cast<std::int32_t>(i);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Signal& s = m.signals[i];
    SignalPlan& p = plan.signals[i];
    p.mux_parent = -1;
    p.never_carried = false;
    p.mux_values.clear();
    if (!s.multiplexer_value) continue;  // plain signals and top-level multiplexors are always carried
    if (!s.multiplexor_name.empty()) {
      const auto& [first, second] = by_name.at(s.multiplexor_name);
      p.mux_parent = first != static_cast<std::int32_t>(i) ? first : second;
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

  // Multiplexors first: order by the length of each signal's chain of multiplexors, each length
  // worked out once. A chain that loops (SG_MUL_VAL_ lines naming each other) selects nothing, nor
  // does any chain that leads into a loop.
  constexpr std::uint32_t UNVISITED = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint32_t VISITING = UNVISITED - 1;  // on the walk under way
  constexpr std::uint32_t IN_LOOP = UNVISITED - 2;
  std::vector<std::uint32_t> depth(n, UNVISITED);
  std::vector<std::size_t> path;
  for (std::size_t i = 0; i < n; ++i) {
    // Walk up the chain to its top, to a signal whose depth is known, or back onto the walk itself
    // (a loop); then give the signals walked their depths on the way back.
    path.clear();
    std::size_t j = i;
    std::uint32_t next = 0;  // the depth of the last signal walked
    for (;;) {
      if (depth[j] == VISITING) {
        next = IN_LOOP;
        break;
      }
      if (depth[j] != UNVISITED) {
        next = depth[j] == IN_LOOP ? IN_LOOP : depth[j] + 1;
        break;
      }
      depth[j] = VISITING;
      path.push_back(j);
      const std::int32_t parent = plan.signals[j].mux_parent;
      if (parent < 0) break;  // the top: depth 0
      j = static_cast<std::size_t>(parent);
    }
    for (std::size_t k = path.size(); k-- > 0;) {
      depth[path[k]] = next;
      if (next != IN_LOOP) ++next;
    }
  }
  bool multiplexed = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] == IN_LOOP) {
      plan.signals[i].never_carried = true;
      depth[i] = static_cast<std::uint32_t>(n);  // after every other signal; never decoded anyway
    }
    multiplexed = multiplexed || depth[i] > 0;
  }
  plan.multiplexed = multiplexed;
  plan.order.clear();
  if (!multiplexed) return;
  plan.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) plan.order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(plan.order.begin(), plan.order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });
}

}  // namespace

MessagePlan plan_message(const Message& message) {
  MessagePlan plan;
  plan.signals.resize(message.signals.size());
  for (std::size_t i = 0; i < message.signals.size(); ++i) {
    plan_layout(message.signals[i], plan.signals[i]);
    plan_scaling(message.signals[i], plan.signals[i]);
  }
  plan_multiplexing(message, plan);
  return plan;
}

std::vector<MessagePlan> plan_messages(const Database& db) {
  std::vector<MessagePlan> plans;
  plans.reserve(db.messages().size());
  for (const Message& message : db.messages()) plans.push_back(plan_message(message));
  return plans;
}

}  // namespace tavrel
