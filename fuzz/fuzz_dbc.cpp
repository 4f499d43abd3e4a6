// Fuzz target: any bytes as DBC text give a Database or a DbcError, nothing else. Every warning of a
// database that loads, and the error of one that does not, is one line of valid UTF-8 naming the
// file. A database that loads is then used the way a conversion uses it: every message is looked up by its
// identifier and decoded from payloads taken from the input, and every decoded raw value is looked up in its
// value table, so decode plans worked out from odd definitions are exercised as well.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"
#include "dbc/text_encoding.h"
#include "decode/decoder.h"
#include "decode/message_matcher.h"

namespace {

constexpr std::string_view SOURCE = "fuzz.dbc";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_dbc: %s\n", what);
  std::abort();
}

void use(const tavrel::Database& db, std::span<const std::uint8_t> input) {
  // As a conversion matches frames, with and without --j1939: a frame with a message's identifier
  // reaches a message of that identifier, as its own sender's.
  const tavrel::MessageMatcher matchers[] = {tavrel::MessageMatcher(db, false),
                                             tavrel::MessageMatcher(db, true)};
  std::size_t signals = 0;
  std::vector<tavrel::SignalValue> values;
  // Payloads: all zero, all ones, and the input's first bytes, each at every length up to 8.
  std::array<std::array<std::uint8_t, 8>, 3> payloads{};
  payloads[1].fill(0xFF);
  std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 8), payloads[2].begin());

  for (const tavrel::Message& message : db.messages()) {
    signals += message.signals.size();
    for (const tavrel::MessageMatcher& matcher : matchers) {
      const tavrel::MessageMatcher::Match match = matcher.match(message.frame_id);
      if (match.message >= db.messages().size() ||
          db.messages()[match.message].frame_id != message.frame_id ||
          match.sender != tavrel::MessageMatcher::OWN_SENDER)
        fail("a message is not found by its identifier");
    }

    values.assign(message.signals.size(), {});
    const tavrel::MessagePlan plan = tavrel::plan_message(message);
    for (const auto& payload : payloads) {
      for (std::size_t size = 0; size <= payload.size(); ++size) {
        if (!tavrel::decode_frame(message, plan, std::span(payload).first(size), values)) continue;
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (values[i].carried) (void)tavrel::find_label(message.signals[i], values[i].raw);
        }
      }
    }
  }
  if (signals != db.signal_count()) fail("signal_count() disagrees with the messages' signals");
}

/// A message for the console: one line of valid UTF-8 that names the file.
bool well_formed(std::string_view message) {
  return message.starts_with(SOURCE) && message.find('\n') == std::string_view::npos &&
         tavrel::is_valid_utf8(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const tavrel::Database db = tavrel::parse_dbc(text, SOURCE);
    for (const std::string& warning : db.warnings()) {
      if (!well_formed(warning)) {
        std::fprintf(stderr, "fuzz_dbc: malformed warning: %s\n", warning.c_str());
        std::abort();
      }
    }
    use(db, {data, size});
  } catch (const tavrel::DbcError& e) {
    // A clean refusal names the file it refuses.
    if (!well_formed(e.what())) {
      std::fprintf(stderr, "fuzz_dbc: malformed DbcError: %s\n", e.what());
      std::abort();
    }
  }
  // Any other exception escapes and libFuzzer reports it as a crash.
  return 0;
}
