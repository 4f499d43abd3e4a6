#include "decode/decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tavrel {

namespace {

constexpr std::int64_t INT64_MAX_ = std::numeric_limits<std::int64_t>::max();

/// Powers of ten that a double holds exactly (10^22 is the last one).
constexpr double EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint16_t MAX_EXACT_POW10 = 22;
constexpr Int128 TWO_POW_53 = Int128{1} << 53;

/// Bits of a signal that lies beyond the first 8 payload bytes, read byte by byte (a 64-bit signal
/// that does not start on a byte boundary spans 9 bytes).
std::uint64_t read_bits(const Signal& s, const SignalPlan& p, std::span<const std::uint8_t> data) noexcept {
  UInt128 acc = 0;
  const std::size_t last = std::size_t{p.bytes_needed} - 1;
  if (s.byte_order == ByteOrder::LittleEndian) {
    for (std::size_t i = last + 1; i-- > p.first_byte;) acc = (acc << 8) | data[i];
    return static_cast<std::uint64_t>(acc >> (s.start_bit % 8)) & p.mask;
  }
  for (std::size_t i = p.first_byte; i <= last; ++i) acc = (acc << 8) | data[i];
  const std::uint32_t msb = (s.start_bit / 8u) * 8u + 7u - s.start_bit % 8u;
  const std::uint32_t lsb = msb + s.length - 1u;
  return static_cast<std::uint64_t>(acc >> (7 - lsb % 8)) & p.mask;
}

Number scale(const SignalPlan& p, Int128 raw) noexcept {
  switch (p.scaling) {
    case Scaling::Identity:
      return whole_number(raw);
    case Scaling::WholeDecimal:
      return whole_number(raw * p.factor_scaled + p.offset_scaled);
    case Scaling::RealDecimal: {
      const Int128 n = raw * p.factor_scaled + p.offset_scaled;
      // Both operands exact, so the division rounds correctly.
      if (n > -TWO_POW_53 && n < TWO_POW_53 && p.decimals <= MAX_EXACT_POW10) {
        return static_cast<double>(static_cast<std::int64_t>(n)) / EXACT_POW10[p.decimals];
      }
      return decimal_to_double(n, -std::int64_t{p.decimals});
    }
    case Scaling::WideDecimal:
      return multiply_add(raw, p.factor_decimal, p.offset_decimal, p.whole);
    case Scaling::Approximate:
    case Scaling::Float:
      break;
  }
  return static_cast<double>(raw) * p.factor + p.offset;
}

/// Decodes one signal into `out`; false, and `out` not carried, when the signal lies wholly or
/// partly beyond the payload: a value comes from real bits only, never from padding.
bool decode_signal(const Signal& s, const SignalPlan& p, std::span<const std::uint8_t> data, std::uint64_t le,
                   std::uint64_t be, SignalValue& out) noexcept {
  if (p.bytes_needed > data.size()) {
    out.carried = false;
    return false;
  }
  const std::uint64_t bits =
      p.fast ? ((s.byte_order == ByteOrder::BigEndian ? be : le) >> p.shift) & p.mask : read_bits(s, p, data);
  out.carried = true;
  switch (s.value_type) {
    case ValueType::Float32:
    case ValueType::Float64: {
      const double value = s.value_type == ValueType::Float32
                               ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                               : std::bit_cast<double>(bits);
      out.raw = value;
      out.physical = p.factor == 1.0 && p.offset == 0.0 ? value : value * p.factor + p.offset;
      return true;
    }
    case ValueType::Integer:
      break;
  }
  std::int64_t raw = 0;
  if (p.sign_bit != 0) {
    raw = static_cast<std::int64_t>((bits ^ p.sign_bit) - p.sign_bit);
    out.raw = raw;
  } else {
    out.raw = bits;
    if (bits > static_cast<std::uint64_t>(INT64_MAX_)) {
      out.physical = scale(p, bits);
      return true;
    }
    raw = static_cast<std::int64_t>(bits);
  }
  // The common cases in 64-bit arithmetic, falling back to 128 bits on overflow.
  if (p.scaling == Scaling::Identity) {
    out.physical = raw;
    return true;
  }
  if (p.scaling == Scaling::RealDecimal && p.decimals <= MAX_EXACT_POW10) {
    std::int64_t n = 0;
    if (!__builtin_mul_overflow(raw, p.factor_scaled, &n) &&
        !__builtin_add_overflow(n, p.offset_scaled, &n) && n > -(std::int64_t{1} << 53) &&
        n < (std::int64_t{1} << 53)) {
      out.physical = static_cast<double>(n) / EXACT_POW10[p.decimals];
      return true;
    }
  }
  out.physical = scale(p, raw);
  return true;
}

/// The value a multiplexor selects with: its raw value when that is a whole number from 0 up.
bool selector_of(const Number& raw, std::uint64_t& key) noexcept {
  if (const auto* u = std::get_if<std::uint64_t>(&raw)) {
    key = *u;
    return true;
  }
  if (const auto* i = std::get_if<std::int64_t>(&raw)) {
    key = static_cast<std::uint64_t>(*i);
    return *i >= 0;
  }
  const double d = std::get<double>(raw);
  if (!(d >= 0.0 && d < 18446744073709551616.0) || std::trunc(d) != d) return false;
  key = static_cast<std::uint64_t>(d);
  return true;
}

bool carried(const SignalPlan& p, std::span<const SignalValue> out) noexcept {
  if (p.never_carried) return false;
  if (p.mux_parent < 0) return true;
  const SignalValue& parent = out[static_cast<std::size_t>(p.mux_parent)];
  std::uint64_t key = 0;
  if (!parent.carried || !selector_of(parent.raw, key)) return false;
  return std::any_of(p.mux_values.begin(), p.mux_values.end(),
                     [key](const MuxRange& r) { return key >= r.first && key <= r.last; });
}

}  // namespace

bool decode_frame(const Message& message, const MessagePlan& plan, std::span<const std::uint8_t> data,
                  std::span<SignalValue> out) noexcept {
  const std::vector<Signal>& signals = message.signals;
  const std::vector<SignalPlan>& plans = plan.signals;
  if (out.size() < signals.size() || plans.size() != signals.size()) return false;
  // The first 8 bytes as one little-endian and one big-endian word, missing bytes zero; every
  // signal within them is then a shift and a mask. The zeros are never read: a signal that needs
  // them has no value.
  std::uint8_t bytes[8] = {};
  if (!data.empty()) std::memcpy(bytes, data.data(), std::min<std::size_t>(data.size(), 8));
  std::uint64_t le = 0;
  std::uint64_t be = 0;
  for (int i = 0; i < 8; ++i) {
    le |= std::uint64_t{bytes[i]} << (8 * i);
    be = (be << 8) | bytes[i];
  }
  bool any = signals.empty();  // a message without signals is a frame of its own
  if (!plan.multiplexed) {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      if (decode_signal(signals[i], plans[i], data, le, be, out[i])) any = true;
    }
    return any;
  }
  // A switch beyond the payload has no value, so nothing it selects is carried either.
  for (const std::uint32_t i : plan.order) {
    if (!carried(plans[i], out)) {
      out[i].carried = false;
      continue;
    }
    if (decode_signal(signals[i], plans[i], data, le, be, out[i])) any = true;
  }
  return any;
}

const std::string& no_label() noexcept {
  static const std::string empty;
  return empty;
}

const std::string* find_label(const Signal& signal, const Number& raw) noexcept {
  const ValueTable& table = signal.value_table;
  if (table.empty()) return nullptr;
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return table.find(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&raw)) return table.find(*u);
  // A float signal: its value truncated toward zero, guarded before the conversion (NaN fails both
  // comparisons).
  const double d = std::get<double>(raw);
  if (!(d >= -9223372036854775808.0 && d < 18446744073709551616.0)) return nullptr;
  const double t = std::trunc(d);
  if (t < 9223372036854775808.0) return table.find(static_cast<std::int64_t>(t));
  return table.find(static_cast<std::uint64_t>(t));
}

}  // namespace tavrel
