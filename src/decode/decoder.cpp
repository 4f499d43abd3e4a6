#include "decode/decoder.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

constexpr std::int64_t INT64_MAX_ = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_ = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t UINT64_MAX_ = std::numeric_limits<std::uint64_t>::max();

/// Powers of ten that a double holds exactly (10^22 is the last one).
constexpr double EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint16_t MAX_EXACT_POW10 = 22;
constexpr Int128 TWO_POW_53 = Int128{1} << 53;

/// Mantissas of factor and offset hold at most this many significant digits exactly.
constexpr std::size_t MAX_MANTISSA_DIGITS = 19;
/// Decimal exponents beyond this are no scaling anyone means; such signals are scaled in doubles.
constexpr std::int64_t MAX_EXPONENT = 400;
/// Digits of the exact sum in the wide path: a 39-digit product, an offset of 19 digits, and up
/// to 2 * MAX_EXPONENT digits between their positions.
constexpr std::size_t MAX_WIDE_DIGITS = 40 + 2 * MAX_EXPONENT + 2;

/// A decimal number as written: (-1)^negative * mantissa * 10^exponent, trailing zeros of the
/// mantissa moved into the exponent. Not `exact` when the mantissa has more than 19 significant
/// digits or the exponent is absurdly large.
struct Decimal {
  bool negative = false;
  std::uint64_t mantissa = 0;
  std::int64_t exponent = 0;
  bool exact = true;
};

Decimal parse_decimal(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  std::string digits;
  std::int64_t exponent = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, --exponent) digits += text[i];
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool minus = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::int64_t e = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), e);
    if (ec != std::errc{} || e > 1'000'000) {
      d.exact = false;
      return d;
    }
    exponent += minus ? -e : e;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return Decimal{};  // zero, whatever its spelling or sign
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  d.exponent = exponent;
  if (digits.size() > MAX_MANTISSA_DIGITS || exponent > MAX_EXPONENT || exponent < -MAX_EXPONENT) {
    d.exact = false;
    return d;
  }
  std::from_chars(digits.data(), digits.data() + digits.size(), d.mantissa);
  return d;
}

/// value * 10^power as int64 magnitude, or nothing when it exceeds INT64_MAX.
std::optional<std::int64_t> scaled(const Decimal& d, std::int64_t power) {
  if (d.mantissa == 0) return 0;
  if (power > 19) return std::nullopt;
  UInt128 v = d.mantissa;
  for (std::int64_t k = 0; k < power; ++k) v *= 10;
  if (v > static_cast<UInt128>(INT64_MAX_)) return std::nullopt;
  const auto m = static_cast<std::int64_t>(v);
  return d.negative ? -m : m;
}

void plan_scaling(Signal& s) {
  SignalPlan& p = s.plan;
  if (s.value_type != ValueType::Integer) {
    p.scaling = Scaling::Float;
    p.whole = false;
    return;
  }
  const Decimal f = parse_decimal(s.factor_text);
  const Decimal o = parse_decimal(s.offset_text);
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
  p.factor_negative = f.negative;
  p.offset_negative = o.negative;
  p.factor_mantissa = f.mantissa;
  p.offset_mantissa = o.mantissa;
  p.factor_exponent = static_cast<std::int32_t>(f.exponent);
  p.offset_exponent = static_cast<std::int32_t>(o.exponent);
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
  if (s.length > 64) {
    // Longer than any value this decoder holds (J1939 multi-packet texts): no payload carries it.
    p.fast = false;
    p.bytes_needed = std::numeric_limits<std::uint16_t>::max();
  }
  p.mask = length == 64 ? UINT64_MAX_ : (std::uint64_t{1} << length) - 1;
  p.sign_bit = s.is_signed && s.value_type == ValueType::Integer ? std::uint64_t{1} << (length - 1) : 0;
}

/// Bits of a signal that lies beyond the first 8 payload bytes, read byte by byte (a 64-bit signal
/// that does not start on a byte boundary spans 9 bytes).
std::uint64_t read_bits(const Signal& s, std::span<const std::uint8_t> data) noexcept {
  const SignalPlan& p = s.plan;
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

Number whole_number(Int128 n) noexcept {
  if (n >= INT64_MIN_ && n <= INT64_MAX_) return static_cast<std::int64_t>(n);
  if (n > 0 && n <= static_cast<Int128>(UINT64_MAX_)) return static_cast<std::uint64_t>(n);
  return static_cast<double>(n);  // beyond 64 bits: the nearest double
}

char* write_digits(char* p, UInt128 v) noexcept {
  char tmp[40];
  std::size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

/// The double nearest to (-1)^negative * digits * 10^exponent; from_chars rounds correctly.
double decimal_to_double(bool negative, const char* digits, std::size_t count,
                         std::int64_t exponent) noexcept {
  char text[MAX_WIDE_DIGITS + 32];
  char* p = text;
  std::memcpy(p, digits, count);
  p += count;
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, exponent).ptr;
  double value = 0.0;
  if (std::from_chars(text, p, value).ec == std::errc::result_out_of_range) {
    value = static_cast<std::int64_t>(count) + exponent > 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

double decimal_to_double(Int128 n, std::int64_t exponent) noexcept {
  char digits[40];
  const char* end =
      write_digits(digits, n < 0 ? static_cast<UInt128>(-(n + 1)) + 1 : static_cast<UInt128>(n));
  return decimal_to_double(n < 0, digits, static_cast<std::size_t>(end - digits), exponent);
}

/// raw * factor + offset exactly in decimal digits, for terms too large for 128 bits.
Number wide_decimal(const SignalPlan& p, Int128 raw) noexcept {
  const bool raw_negative = raw < 0;
  const UInt128 magnitude = raw_negative ? static_cast<UInt128>(-(raw + 1)) + 1 : static_cast<UInt128>(raw);
  const UInt128 product = magnitude * p.factor_mantissa;  // < 2^64 * 10^19 < 2^128
  const bool product_negative = (raw_negative != p.factor_negative) && product != 0;

  char a[MAX_WIDE_DIGITS];
  char b[MAX_WIDE_DIGITS];
  std::size_t la = static_cast<std::size_t>(write_digits(a, product) - a);
  std::size_t lb = static_cast<std::size_t>(write_digits(b, p.offset_mantissa) - b);
  // A zero term takes the other's exponent, so that no zeros are appended for nothing.
  std::int64_t ea = p.factor_exponent;
  std::int64_t eb = p.offset_exponent;
  if (product == 0) ea = eb;
  if (p.offset_mantissa == 0) eb = ea;
  const std::int64_t exponent = std::min(ea, eb);
  // Align both to the smaller exponent by appending zeros.
  std::memset(a + la, '0', static_cast<std::size_t>(ea - exponent));
  la += static_cast<std::size_t>(ea - exponent);
  std::memset(b + lb, '0', static_cast<std::size_t>(eb - exponent));
  lb += static_cast<std::size_t>(eb - exponent);

  // Sum of the magnitudes, or difference when the signs differ, right-aligned.
  const bool b_negative = p.offset_negative && p.offset_mantissa != 0;
  const std::size_t n = std::max(la, lb) + 1;
  char r[MAX_WIDE_DIGITS + 1];
  auto digit = [](const char* s, std::size_t len, std::size_t k) {
    return k < len ? s[len - 1 - k] - '0' : 0;
  };
  bool negative = product_negative;
  if (product_negative == b_negative) {
    int carry = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const int d = digit(a, la, k) + digit(b, lb, k) + carry;
      r[n - 1 - k] = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
  } else {
    // Subtract the smaller magnitude from the larger.
    const char* big = a;
    std::size_t lbig = la;
    const char* small = b;
    std::size_t lsmall = lb;
    bool a_smaller = la < lb;
    if (la == lb) a_smaller = std::memcmp(a, b, la) < 0;
    if (a_smaller) {
      std::swap(big, small);
      std::swap(lbig, lsmall);
      negative = b_negative;
    }
    int borrow = 0;
    for (std::size_t k = 0; k < n; ++k) {
      int d = digit(big, lbig, k) - digit(small, lsmall, k) - borrow;
      borrow = d < 0 ? 1 : 0;
      if (d < 0) d += 10;
      r[n - 1 - k] = static_cast<char>('0' + d);
    }
  }
  std::size_t first = 0;
  while (first + 1 < n && r[first] == '0') ++first;
  const char* digits = r + first;
  const std::size_t count = n - first;
  if (count == 1 && digits[0] == '0') return p.whole ? Number(std::int64_t{0}) : Number(0.0);

  if (p.whole && count + static_cast<std::size_t>(exponent) <= 20) {
    char text[24];
    std::memcpy(text, digits, count);
    std::memset(text + count, '0', static_cast<std::size_t>(exponent));
    std::uint64_t v = 0;
    if (std::from_chars(text, text + count + static_cast<std::size_t>(exponent), v).ec == std::errc{}) {
      return whole_number(negative ? -static_cast<Int128>(v) : static_cast<Int128>(v));
    }
  }
  return decimal_to_double(negative, digits, count, exponent);
}

Number scale(const Signal& s, Int128 raw) noexcept {
  const SignalPlan& p = s.plan;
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
      return wide_decimal(p, raw);
    case Scaling::Approximate:
    case Scaling::Float:
      break;
  }
  return static_cast<double>(raw) * s.factor + s.offset;
}

bool decode_signal(const Signal& s, std::span<const std::uint8_t> data, std::uint64_t le, std::uint64_t be,
                   SignalValue& out) noexcept {
  const SignalPlan& p = s.plan;
  if (p.bytes_needed > data.size()) return false;
  const std::uint64_t bits =
      p.fast ? ((s.byte_order == ByteOrder::BigEndian ? be : le) >> p.shift) & p.mask : read_bits(s, data);
  out.carried = true;
  switch (s.value_type) {
    case ValueType::Float32:
    case ValueType::Float64: {
      const double value = s.value_type == ValueType::Float32
                               ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                               : std::bit_cast<double>(bits);
      out.raw = value;
      out.physical = s.factor == 1.0 && s.offset == 0.0 ? value : value * s.factor + s.offset;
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
      out.physical = scale(s, bits);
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
  out.physical = scale(s, raw);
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

bool carried(const Signal& s, std::span<const SignalValue> out) noexcept {
  const SignalPlan& p = s.plan;
  if (p.never_carried) return false;
  if (p.mux_parent < 0) return true;
  const SignalValue& parent = out[static_cast<std::size_t>(p.mux_parent)];
  std::uint64_t key = 0;
  if (!parent.carried || !selector_of(parent.raw, key)) return false;
  return std::any_of(p.mux_values.begin(), p.mux_values.end(),
                     [key](const MuxRange& r) { return key >= r.first && key <= r.last; });
}

void plan_multiplexing(Message& m) {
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
    Signal& s = m.signals[i];
    SignalPlan& p = s.plan;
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
      const std::int32_t parent = m.signals[j].plan.mux_parent;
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
      m.signals[i].plan.never_carried = true;
      depth[i] = static_cast<std::uint32_t>(n);  // after every other signal; never decoded anyway
    }
    multiplexed = multiplexed || depth[i] > 0;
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

bool decode_frame(const Message& message, std::span<const std::uint8_t> data,
                  std::span<SignalValue> out) noexcept {
  const std::vector<Signal>& signals = message.signals;
  if (out.size() < signals.size()) return false;
  // The first 8 bytes as one little-endian and one big-endian word, missing bytes zero; every
  // signal within them is then a shift and a mask.
  std::uint8_t bytes[8] = {};
  if (!data.empty()) std::memcpy(bytes, data.data(), std::min<std::size_t>(data.size(), 8));
  std::uint64_t le = 0;
  std::uint64_t be = 0;
  for (int i = 0; i < 8; ++i) {
    le |= std::uint64_t{bytes[i]} << (8 * i);
    be = (be << 8) | bytes[i];
  }
  if (!message.plan.multiplexed) {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      if (!decode_signal(signals[i], data, le, be, out[i])) return false;
    }
    return true;
  }
  for (const std::uint32_t i : message.plan.order) {
    if (!carried(signals[i], out)) {
      out[i].carried = false;
      continue;
    }
    if (!decode_signal(signals[i], data, le, be, out[i])) return false;
  }
  return true;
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
