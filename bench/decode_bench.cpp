// Loading the largest DBC of the shared set, and decoding frames with real databases: one frame
// with its plan alone, and the decoding step of a conversion, which reads a log file a piece at a
// time (FrameLogReader) and gives each frame's series and values (FrameDecoder) to the tables.

#include <benchmark/benchmark.h>
#include <unistd.h>  // getpid

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "dbc/dbc.h"
#include "decode/decoder.h"
#include "decode/frame_decoder.h"
#include "decode/j1939_transport.h"
#include "decode/message_matcher.h"
#include "framelog/can_message.h"
#include "framelog/frame_log.h"

namespace {

using namespace tavrel;

std::string dbc_path(const std::string& name) { return std::string(TAVREL2CSV_SHARED_DIR) + "/dbc/" + name; }

constexpr const char* LARGEST = "opendbc_ford_lincoln_base_pt.dbc";

void BM_LoadLargestDbc(benchmark::State& state) {
  for (auto _ : state) {
    Database db = load_dbc(dbc_path(LARGEST));
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_LoadLargestDbc)->Unit(benchmark::kMillisecond);

void BM_ParseLargestDbcFromMemory(benchmark::State& state) {
  std::ifstream in(dbc_path(LARGEST), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  for (auto _ : state) {
    Database db = parse_dbc(text, LARGEST);
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseLargestDbcFromMemory)->Unit(benchmark::kMillisecond);

/// Random 8-byte frames of every message whose signals all lie within 8 bytes, fixed seed.
std::vector<CANMessage> random_frames(const Database& db, std::size_t count) {
  std::vector<const Message*> usable;
  for (const Message& m : db.messages()) {
    bool fits = !m.signals.empty();
    for (const SignalPlan& s : plan_message(m).signals) fits = fits && s.bytes_needed <= 8;
    if (fits) usable.push_back(&m);
  }
  std::mt19937_64 random(1234);
  std::vector<CANMessage> frames(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Message* m = usable[random() % usable.size()];
    frames[i].timestamp_us = i * 1000;
    frames[i].can_id = m->frame_id;
    frames[i].dlc = 8;
    const std::uint64_t bits = random();
    for (std::size_t k = 0; k < 8; ++k) frames[i].payload[k] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  return frames;
}

void BM_DecodeFrame(benchmark::State& state, const char* dbc) {
  const Database db = load_dbc(dbc_path(dbc));
  const std::vector<CANMessage> frames = random_frames(db, 4096);
  const std::vector<MessagePlan> plans = plan_messages(db);
  std::vector<const Message*> messages;
  std::vector<const MessagePlan*> message_plans;
  std::size_t values_per_pass = 0;
  for (const CANMessage& f : frames) {
    messages.push_back(db.find(f.can_id));
    message_plans.push_back(&plans[static_cast<std::size_t>(messages.back() - db.messages().data())]);
    values_per_pass += messages.back()->signals.size();
  }
  std::vector<SignalValue> out(512);
  std::size_t failed = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      failed += decode_frame(*messages[i], *message_plans[i], frames[i].data(), out) ? 0 : 1;
      benchmark::DoNotOptimize(out.data());
    }
  }
  benchmark::DoNotOptimize(failed);
  const auto passes = static_cast<double>(state.iterations());
  state.counters["frames/s"] =
      benchmark::Counter(passes * static_cast<double>(frames.size()), benchmark::Counter::kIsRate);
  state.counters["signal_values/s"] =
      benchmark::Counter(passes * static_cast<double>(values_per_pass), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_DecodeFrame, ford_lincoln, "opendbc_ford_lincoln_base_pt.dbc");
BENCHMARK_CAPTURE(BM_DecodeFrame, hyundai_ccan, "opendbc_hyundai_2015_ccan.dbc");
BENCHMARK_CAPTURE(BM_DecodeFrame, vw_mqb, "opendbc_vw_mqb.dbc");

/// The frames as a log file in the temporary folder, removed with it: the decoding step reads its
/// frames from a file, as a conversion does.
class LogFile {
 public:
  explicit LogFile(std::span<const CANMessage> frames) {
    static int made = 0;
    path_ =
        (std::filesystem::temp_directory_path() /
         ("tavrel2csv-decode-bench-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + ".bin"))
            .string();
    std::vector<std::uint8_t> bytes(frames.size() * STRUCT_SIZE);
    std::uint8_t* p = bytes.data();
    for (const CANMessage& f : frames) {
      for (int k = 0; k < 8; ++k) *p++ = static_cast<std::uint8_t>(f.timestamp_us >> (8 * k));
      for (int k = 0; k < 4; ++k) *p++ = static_cast<std::uint8_t>(f.can_id >> (8 * k));
      *p++ = f.dlc;
      for (std::size_t k = 0; k < MAX_DATA_SIZE; ++k) *p++ = f.payload[k];
    }
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// What the tables are given beside each value: nothing (the values only, no value tables),
/// labels in place of the values that have one (the default), or label columns.
enum class Labels { None, InPlace, Columns };

/// One pass of a conversion's decoding over the log: each frame's series (FrameDecoder::series_key)
/// and, for a frame that has one, its values (decode), with their labels beside them for label
/// columns. With `transport`, the frames are also fed to it in file order and each message it
/// completes is decoded right after the frame that completed it. Returns the signal values of the
/// frames and messages that decoded.
std::uint64_t decode_pass(FrameLogReader& reader, FrameDecoder& decoder, Labels labels,
                          j1939::TransportReassembler* transport) {
  std::vector<DecodedValue> values(decoder.most_signals());
  std::vector<DecodedValue> label_values(labels == Labels::Columns ? decoder.most_signals() : 0);
  std::uint64_t decoded_values = 0;
  const auto decode = [&](std::uint32_t key, std::span<const std::uint8_t> data) {
    if (key == FrameDecoder::NONE) return;
    const std::size_t n = decoder.signal_count(key);
    if (decoder.decode(key, data, {values.data(), n},
                       {label_values.data(), labels == Labels::Columns ? n : 0})) {
      decoded_values += n;
    }
  };
  reader.rewind();
  std::uint64_t record = 0, last_us = 0;
  for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
    for (const CANMessage& frame : piece) {
      decode(decoder.series_key(frame.can_id), frame.data());
      if (transport == nullptr) continue;
      if (const j1939::TransportMessage* message = transport->feed(frame, record++)) {
        decode(decoder.series_key(message->can_id()), message->payload);
      }
    }
    last_us = piece.back().timestamp_us;
    benchmark::ClobberMemory();
  }
  if (transport != nullptr) transport->finish(last_us);
  return decoded_values;
}

/// Runs the decoding step over `frames`, read from a log file, as a benchmark and reports its
/// rates. With a database that has J1939 messages the step is the conversion's: the frames'
/// transport sessions followed and their messages decoded with the frames.
void run_decoding_step(benchmark::State& state, const Database& db, const MessageMatcher& matcher,
                       const std::vector<CANMessage>& frames, Labels labels = Labels::InPlace) {
  const LogFile log(frames);
  const std::string& path = log.path();
  FrameLogReader reader({&path, 1});
  FrameDecoder decoder(db, matcher, nullptr, labels == Labels::InPlace);
  const auto pass = [&] {
    if (!matcher.matches_by_pgn()) return decode_pass(reader, decoder, labels, nullptr);
    j1939::TransportReassembler transport;
    return decode_pass(reader, decoder, labels, &transport);
  };
  const std::uint64_t values_per_pass = pass();  // the first pass, not timed, also hands out the keys
  for (auto _ : state) {
    const std::uint64_t values = pass();
    benchmark::DoNotOptimize(values);
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["frames/s"] =
      benchmark::Counter(passes * static_cast<double>(frames.size()), benchmark::Counter::kIsRate);
  state.counters["signal_values/s"] =
      benchmark::Counter(passes * static_cast<double>(values_per_pass), benchmark::Counter::kIsRate);
}

/// The whole decoding step of a conversion: reading, lookup, decode and value tables, with labels
/// in place of values (the default), without value tables, and with label columns.
void BM_DecodeMessages(benchmark::State& state) {
  const Database db = load_dbc(dbc_path(LARGEST));
  run_decoding_step(state, db, MessageMatcher(db, false), random_frames(db, 200'000));
}
BENCHMARK(BM_DecodeMessages)->Unit(benchmark::kMillisecond);

void BM_DecodeMessagesLabels(benchmark::State& state, Labels labels) {
  const Database db = load_dbc(dbc_path(LARGEST));
  run_decoding_step(state, db, MessageMatcher(db, false), random_frames(db, 200'000), labels);
}
BENCHMARK_CAPTURE(BM_DecodeMessagesLabels, numbers_only, Labels::None)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeMessagesLabels, label_columns, Labels::Columns)->Unit(benchmark::kMillisecond);

/// Reading the log alone, the share of the decoding step that is no decoding.
void BM_ReadLog(benchmark::State& state) {
  const Database db = load_dbc(dbc_path(LARGEST));
  const std::vector<CANMessage> frames = random_frames(db, 200'000);
  const LogFile log(frames);
  const std::string& path = log.path();
  FrameLogReader reader({&path, 1});
  for (auto _ : state) {
    reader.rewind();
    std::uint64_t sum = 0;
    for (std::span<const CANMessage> piece = reader.next(); !piece.empty(); piece = reader.next()) {
      for (const CANMessage& frame : piece) sum += frame.can_id + frame.payload[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(frames.size()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond);

/// The decoding step with the end-to-end benchmark's database (bench/run_bench.sh), which has no
/// value tables: labels in place cost a lookup that never finds one, label columns an empty label
/// beside every value.
void BM_DecodeBenchDatabase(benchmark::State& state, Labels labels) {
  const std::string path = std::string(TAVREL2CSV_SHARED_DIR) + "/bench/cadillac_ct6_object.dbc";
  const Database db = load_dbc(path);
  run_decoding_step(state, db, MessageMatcher(db, false), random_frames(db, 200'000), labels);
}
BENCHMARK_CAPTURE(BM_DecodeBenchDatabase, numbers_only, Labels::None)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeBenchDatabase, labels, Labels::InPlace)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeBenchDatabase, label_columns, Labels::Columns)->Unit(benchmark::kMillisecond);

/// The largest database's messages made J1939 parameter groups (PDU2, source address 0x00), and
/// random frames of them at another priority from `senders` senders (0x00 first): every frame is
/// matched by PGN, and with four senders three in four go to a sender's own series.
struct J1939Case {
  Database db;
  std::vector<CANMessage> frames;
};

J1939Case j1939_case(std::size_t count, std::uint32_t senders) {
  std::vector<Message> messages = load_dbc(dbc_path(LARGEST)).messages();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].frame_id = (6u << 26) | static_cast<std::uint32_t>((0xF000 + i) << 8);
    messages[i].extended = true;
    messages[i].j1939 = true;
  }
  J1939Case c{DbcBuilder::build(std::move(messages)), {}};
  c.frames = random_frames(c.db, count);
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    c.frames[i].can_id =
        (c.frames[i].can_id & 0x03FF'FF00u) | (3u << 26) | static_cast<std::uint32_t>(i % senders);
  }
  return c;
}

/// Finding the message of each frame alone: by whole identifier on the largest database, and by PGN
/// on its J1939 form.
void BM_MatchFrames(benchmark::State& state, bool j1939) {
  J1939Case c;
  if (j1939) {
    c = j1939_case(200'000, 4);
  } else {
    c.db = load_dbc(dbc_path(LARGEST));
    c.frames = random_frames(c.db, 200'000);
  }
  const MessageMatcher matcher(c.db, false);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const CANMessage& f : c.frames) {
      const MessageMatcher::Match m = matcher.match(f.can_id);
      sum += m.message + m.sender;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(c.frames.size()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_MatchFrames, exact, false);
BENCHMARK_CAPTURE(BM_MatchFrames, j1939, true);

/// The decoding step on a J1939 log (j1939_case).
void BM_DecodeMessagesJ1939(benchmark::State& state, std::uint32_t senders) {
  const J1939Case c = j1939_case(200'000, senders);
  run_decoding_step(state, c.db, MessageMatcher(c.db, false), c.frames);
}
BENCHMARK_CAPTURE(BM_DecodeMessagesJ1939, one_sender, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeMessagesJ1939, four_senders, 4)->Unit(benchmark::kMillisecond);

/// The decoding step on the one-sender J1939 log with a broadcast session of 39 bytes (a BAM and 6
/// packets) in place of every 100th to 106th frame, reassembled into a message of 39 bytes that
/// the database defines: 7 % of the frames are transport frames.
void BM_DecodeMessagesJ1939Transport(benchmark::State& state) {
  J1939Case c = j1939_case(200'000, 1);
  std::vector<Message> messages = c.db.messages();
  Message ec1;
  ec1.name = "EC1";
  ec1.frame_id = 0x18FEE300;
  ec1.extended = true;
  ec1.j1939 = true;
  ec1.size = 39;
  for (unsigned byte = 0; byte < 39; ++byte) {
    Signal s;
    s.name = "Byte" + std::to_string(byte);
    s.start_bit = static_cast<std::uint16_t>(byte * 8);
    s.length = 8;
    ec1.signals.push_back(std::move(s));
  }
  messages.push_back(std::move(ec1));
  c.db = DbcBuilder::build(std::move(messages));
  for (std::size_t i = 0; i + 7 <= c.frames.size(); i += 100) {
    CANMessage* f = &c.frames[i];
    f[0].can_id = 0x1CECFF00;
    f[0].payload = {32, 39, 0, 6, 0xFF, 0xE3, 0xFE, 0x00};
    for (std::uint8_t seq = 1; seq <= 6; ++seq) {
      f[seq].can_id = 0x1CEBFF00;
      f[seq].payload[0] = seq;
    }
  }
  run_decoding_step(state, c.db, MessageMatcher(c.db, false), c.frames);
}
BENCHMARK(BM_DecodeMessagesJ1939Transport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
