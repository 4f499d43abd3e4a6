// The decoder against the shared set of real DBC files and the independent decoding vectors made
// for them (see vectors/README.md in the shared set): each signal's raw and physical value from
// decode_frame, and the values and labels the tables get from FrameDecoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"
#include "decode/decoder.h"
#include "decode/frame_decoder.h"
#include "decode/message_matcher.h"
#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The files with decoding vectors. cantools_dlc_zero_independent_signals has none: it holds no
// frame to decode (only signals of no message), and CorpusFiles loads it with the others.
const char* const CORPUS[] = {
    "canmatrix_test",
    "cantools_choices",
    "cantools_extended_mux_cascaded",
    "cantools_floating_point",
    "cantools_foobar",
    "cantools_is_in_phys_range",
    "cantools_long_names",
    "cantools_multiplex_2",
    "cantools_no_signals",
    "cantools_padding_bit_order",
    "cantools_signed",
    "cantools_vehicle",
    "dbcppp_test",
    "opendbc_comma_body",
    "opendbc_fca_giorgio",
    "opendbc_ford_lincoln_base_pt",
    "opendbc_hyundai_2015_ccan",
    "opendbc_psa_aee2010_r3",
    "opendbc_tesla_can",
    "opendbc_vw_mqb",
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

struct LineCounts {
  std::size_t messages = 0;
  std::size_t signals = 0;
};

/// Lines named by the reader's warnings that say something was skipped ("t.dbc:12:5: warning: ...;
/// signal S skipped" gives 12).
std::set<std::size_t> skipped_lines(const std::vector<std::string>& warnings, const std::string& source) {
  std::set<std::size_t> lines;
  for (const std::string& w : warnings) {
    if (!w.starts_with(source + ":") || !w.ends_with(" skipped")) continue;
    std::size_t line = 0;
    const char* first = w.data() + source.size() + 1;
    if (std::from_chars(first, w.data() + w.size(), line).ec == std::errc{}) lines.insert(line);
  }
  return lines;
}

/// Messages and signals by counting "BO_ " and "SG_ " lines, leaving out the pseudo-message that
/// holds unplaced signals and the signals under it, and the lines in `skipped` (a skipped BO_ line
/// takes its signals with it).
LineCounts count_lines(const std::string& text, const std::set<std::size_t>& skipped) {
  LineCounts counts;
  bool in_skipped_block = false;
  std::istringstream lines(text);
  std::string line;
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const std::string_view trimmed = std::string_view(line).substr(first);
    if (trimmed.starts_with("BO_ ")) {
      in_skipped_block =
          trimmed.find("VECTOR__INDEPENDENT_SIG_MSG") != std::string_view::npos || skipped.count(number) != 0;
      if (!in_skipped_block) ++counts.messages;
    } else if (trimmed.starts_with("SG_ ") && !in_skipped_block && skipped.count(number) == 0) {
      ++counts.signals;
    }
  }
  return counts;
}

TEST(CorpusFiles, EveryFileLoadsWithItsStatementsLessThoseSkippedWithAWarning) {
  TAVREL_REQUIRE_SHARED(shared);
  std::size_t files = 0;
  for (const char* folder : {"dbc", "dbc-public"}) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(shared / folder)) {
      std::string extension = entry.path().extension().string();
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (extension == ".dbc") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
      SCOPED_TRACE(path.string());
      ++files;
      try {
        const Database db = load_dbc(path.string());
        const LineCounts expected = count_lines(read_all(path), skipped_lines(db.warnings(), path.string()));
        EXPECT_EQ(db.messages().size(), expected.messages);
        EXPECT_EQ(db.signal_count(), expected.signals);
      } catch (const DbcError& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
  EXPECT_GE(files, 21u + 234u);
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, bytes[i], 16);
  return bytes;
}

std::string to_text(const Number& n) {
  return std::visit(
      [](auto v) {
        std::ostringstream out;
        out.precision(17);
        out << v;
        return out.str();
      },
      n);
}

bool same_raw(const Number& ours, const json& expected) {
  if (expected.is_string()) {
    const std::string s = expected.get<std::string>();
    const double* d = std::get_if<double>(&ours);
    if (d == nullptr) return false;
    if (s == "nan") return std::isnan(*d);
    return s == "inf" ? *d == HUGE_VAL : s == "-inf" && *d == -HUGE_VAL;
  }
  if (expected.is_number_float())
    return std::holds_alternative<double>(ours) && std::get<double>(ours) == expected.get<double>();
  if (const auto* i = std::get_if<std::int64_t>(&ours))
    return expected.is_number_integer() && !expected.is_number_unsigned()
               ? expected.get<std::int64_t>() == *i
               : *i >= 0 && expected.get<std::uint64_t>() == static_cast<std::uint64_t>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&ours))
    return expected.is_number_unsigned() && expected.get<std::uint64_t>() == *u;
  return false;
}

/// `phys` is the exact decimal result. A whole number must come out as that exact integer; a real
/// one as the double nearest to it, except for scaled float signals (double arithmetic).
bool same_physical(const Number& ours, const std::string& phys, bool exact_double) {
  if (phys == "nan") return std::holds_alternative<double>(ours) && std::isnan(std::get<double>(ours));
  if (std::holds_alternative<double>(ours)) {
    const double d = std::get<double>(ours);
    double expected = 0;
    if (phys == "inf" || phys == "-inf") return d == (phys == "inf" ? HUGE_VAL : -HUGE_VAL);
    std::from_chars(phys.data(), phys.data() + phys.size(), expected);
    if (exact_double) return d == expected;
    return std::abs(d - expected) <= 1e-14 * std::abs(expected);
  }
  // An integer: the text's whole part, its fraction (if any) only zeros.
  const std::size_t point = phys.find('.');
  if (point != std::string::npos && phys.find_first_not_of('0', point + 1) != std::string::npos) return false;
  return phys.substr(0, point) == to_text(ours) || (phys.substr(0, point) == "-0" && to_text(ours) == "0");
}

/// The number a decoded cell holds, or nothing for an empty cell or a label.
std::optional<Number> number_of(const DecodedValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return Number(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return Number(*u);
  if (const auto* d = std::get_if<double>(&value)) return Number(*d);
  return std::nullopt;
}

class CorpusVectors : public testing::TestWithParam<const char*> {};

TEST_P(CorpusVectors, DecodeAsTheIndependentDecoderDoes) {
  TAVREL_REQUIRE_SHARED(shared);
  const fs::path vectors = shared / "vectors" / (std::string(GetParam()) + ".jsonl");
  if (!fs::exists(vectors)) GTEST_SKIP() << "no vectors for " << GetParam();
  const Database db = load_dbc((shared / "dbc" / (std::string(GetParam()) + ".dbc")).string());
  // As a conversion decodes: labels in place of values, and numbers with label columns beside.
  const MessageMatcher matcher(db, false);
  FrameDecoder in_place(db, matcher, nullptr, true);
  FrameDecoder beside(db, matcher, nullptr, false);

  std::ifstream in(vectors);
  std::string line;
  int line_number = 0;
  int failed_vectors = 0;
  int decoded = 0;
  const auto failures = [] {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  while (std::getline(in, line) && failed_vectors < 20) {
    ++line_number;
    const int failures_before = failures();
    const json v = json::parse(line);
    SCOPED_TRACE(testing::Message() << vectors.filename().string() << ":" << line_number << " "
                                    << v["message"].get<std::string>() << " data "
                                    << v["data"].get<std::string>());
    const MessageMatcher::Match match = matcher.match(v["frame_id"].get<std::uint32_t>());
    ASSERT_NE(match.message, MessageMatcher::NO_MESSAGE);
    const Message* m = &db.messages()[match.message];
    EXPECT_EQ(m->name, v["message"].get<std::string>());
    EXPECT_EQ(m->extended, v["extended"].get<bool>());
    const std::vector<std::uint8_t> data = from_hex(v["data"].get<std::string>());
    std::vector<SignalValue> out(m->signals.size());
    const MessagePlan plan = plan_message(*m);
    const bool ok = decode_frame(*m, plan, data, out);
    const std::uint32_t key = in_place.series_key(v["frame_id"].get<std::uint32_t>());
    ASSERT_LT(key, db.messages().size());
    ASSERT_EQ(&db.messages()[key], m);
    ASSERT_EQ(beside.series_key(v["frame_id"].get<std::uint32_t>()), key);
    std::vector<DecodedValue> labelled(m->signals.size()), values(m->signals.size()),
        labels(m->signals.size());
    const bool beside_ok = beside.decode(key, data, values, labels);
    EXPECT_EQ(in_place.decode(key, data, labelled), beside_ok);
    EXPECT_EQ(in_place.decodes(key, data), beside_ok);
    EXPECT_EQ(beside_ok, ok);
    if (v.contains("error")) continue;  // shorter than the message: only must not crash
    ++decoded;
    ASSERT_TRUE(ok);
    const json& signals = v["signals"];
    for (std::size_t i = 0; i < m->signals.size(); ++i) {
      const Signal& s = m->signals[i];
      SCOPED_TRACE(s.name);
      if (!signals.contains(s.name)) {
        EXPECT_FALSE(out[i].carried) << "carried, but the vector leaves it out";
        EXPECT_EQ(values[i], DecodedValue());
        EXPECT_EQ(labels[i], DecodedValue());
        EXPECT_EQ(labelled[i], DecodedValue());
        continue;
      }
      const json& expected = signals[s.name];
      ASSERT_TRUE(out[i].carried);
      EXPECT_TRUE(same_raw(out[i].raw, expected["raw"])) << to_text(out[i].raw) << " vs " << expected["raw"];
      const bool exact = s.value_type == ValueType::Integer ||
                         (plan.signals[i].factor == 1.0 && plan.signals[i].offset == 0.0);
      EXPECT_TRUE(same_physical(out[i].physical, expected["phys"].get<std::string>(), exact))
          << to_text(out[i].physical) << " vs " << expected["phys"];
      if (expected.contains("label_raw")) {
        const std::string* label = find_label(s, out[i].raw);
        if (expected["label_raw"].is_null()) {
          EXPECT_EQ(label, nullptr) << *label;
        } else {
          ASSERT_NE(label, nullptr);
          EXPECT_EQ(*label, expected["label_raw"].get<std::string>());
        }
      }
      // The tables' cells: the physical value, and the label of the raw value beside it (an empty
      // text where it has none) or in its place.
      const std::optional<Number> value = number_of(values[i]);
      ASSERT_TRUE(value.has_value()) << "no number for a carried signal";
      EXPECT_TRUE(same_physical(*value, expected["phys"].get<std::string>(), exact))
          << to_text(*value) << " vs " << expected["phys"];
      const auto* beside_label = std::get_if<const std::string*>(&labels[i]);
      ASSERT_NE(beside_label, nullptr) << "no label beside a value";
      if (expected.contains("label_raw") && !expected["label_raw"].is_null()) {
        EXPECT_EQ(**beside_label, expected["label_raw"].get<std::string>());
        EXPECT_EQ(labelled[i], labels[i]) << "the label in place of the value";
      } else {
        EXPECT_EQ(*beside_label, &no_label());
        const std::optional<Number> in_place_value = number_of(labelled[i]);
        ASSERT_TRUE(in_place_value.has_value()) << "a label where the value has none";
        EXPECT_TRUE(same_physical(*in_place_value, expected["phys"].get<std::string>(), exact))
            << to_text(*in_place_value) << " vs " << expected["phys"];
      }
    }
    for (const json& absent : v["absent"]) {
      const std::string name = absent.get<std::string>();
      for (std::size_t i = 0; i < m->signals.size(); ++i) {
        if (m->signals[i].name == name) {
          EXPECT_FALSE(out[i].carried) << name << " is absent from this frame";
          EXPECT_EQ(values[i], DecodedValue()) << name << " is absent from this frame";
        }
      }
    }
    if (failures() != failures_before) ++failed_vectors;
  }
  EXPECT_LT(failed_vectors, 20) << "stopped after 20 failing vectors";
  EXPECT_GT(decoded, 0);
}

std::string corpus_name(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::erase(name, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, CorpusVectors, testing::ValuesIn(CORPUS), corpus_name);

TEST(CorpusMultiplexing, LetsBothTopLevelMultiplexorsOfTheExtendedMessageSelect) {
  // Message `Extended` of cantools_multiplex_2.dbc: S0 selects S1 (itself a multiplexor) and S5;
  // S1 selects S2, S3 and S4; S6 selects S7 and S8.
  TAVREL_REQUIRE_SHARED(shared);
  const Database db = load_dbc((shared / "dbc" / "cantools_multiplex_2.dbc").string());
  const Message* m = test::matched_message(db, 0x0C00FEFEu);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->name, "Extended");
  struct Case {
    std::vector<std::uint8_t> data;
    std::vector<std::string> carried;
  };
  const Case cases[] = {
      // S0 = 0, S1 = 2, S6 = 1
      {{0x20, 0, 0, 0, 0x01, 0, 0, 0}, {"S7", "S6", "S4", "S1", "S0"}},
      // S0 = 0, S1 = 0, S6 = 2
      {{0x00, 0, 0, 0, 0x02, 0, 0, 0}, {"S8", "S6", "S3", "S2", "S1", "S0"}},
      // S0 = 1, S6 = 0
      {{0x01, 0, 0, 0, 0x00, 0, 0, 0}, {"S6", "S5", "S0"}},
  };
  const MessagePlan plan = plan_message(*m);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    std::vector<SignalValue> out(m->signals.size());
    ASSERT_TRUE(decode_frame(*m, plan, c.data, out));
    std::vector<std::string> carried;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].carried) carried.push_back(m->signals[i].name);
    }
    EXPECT_EQ(carried, c.carried);
  }
}

}  // namespace
}  // namespace tavrel
