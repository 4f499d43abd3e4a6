#include "decode/j1939_transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framelog/can_message.h"

namespace tavrel::j1939 {
namespace {

constexpr std::uint32_t EC1 = 0xFEE3;     // engine configuration, 39 bytes
constexpr std::uint32_t PROP_A = 0xEF00;  // proprietary A, a PDU1 parameter group

CANMessage make(std::uint64_t t_ms, std::uint32_t can_id, std::vector<std::uint8_t> data) {
  CANMessage m;
  m.timestamp_us = t_ms * 1000;
  m.can_id = can_id;
  m.dlc = static_cast<std::uint8_t>(data.size());
  for (std::size_t i = 0; i < data.size() && i < MAX_DATA_SIZE; ++i) m.payload[i] = data[i];
  return m;
}

std::uint32_t cm_id(std::uint8_t from, std::uint8_t to, std::uint32_t priority = 7) {
  return priority << 26 | 0xEC0000 | std::uint32_t{to} << 8 | from;
}
std::uint32_t dt_id(std::uint8_t from, std::uint8_t to) {
  return 7u << 26 | 0xEB0000 | std::uint32_t{to} << 8 | from;
}

std::vector<std::uint8_t> control(std::uint8_t code, std::size_t a, std::size_t b, std::size_t c,
                                  std::uint32_t pgn) {
  return {code,
          static_cast<std::uint8_t>(a),
          static_cast<std::uint8_t>(b),
          static_cast<std::uint8_t>(c),
          0xFF,
          static_cast<std::uint8_t>(pgn),
          static_cast<std::uint8_t>(pgn >> 8),
          static_cast<std::uint8_t>(pgn >> 16)};
}

CANMessage bam(std::uint64_t t_ms, std::uint8_t from, std::uint32_t pgn, std::size_t size,
               std::size_t packets) {
  return make(t_ms, cm_id(from, GLOBAL_ADDRESS), control(32, size & 0xFF, size >> 8, packets, pgn));
}
CANMessage rts(std::uint64_t t_ms, std::uint8_t from, std::uint8_t to, std::uint32_t pgn, std::size_t size,
               std::size_t packets) {
  return make(t_ms, cm_id(from, to, 6), control(16, size & 0xFF, size >> 8, packets, pgn));
}
CANMessage cts(std::uint64_t t_ms, std::uint8_t from, std::uint8_t to, std::uint32_t pgn, std::uint8_t count,
               std::uint8_t next) {
  std::vector<std::uint8_t> data = control(17, count, next, 0xFF, pgn);
  return make(t_ms, cm_id(from, to), data);
}
CANMessage ack(std::uint64_t t_ms, std::uint8_t from, std::uint8_t to, std::uint32_t pgn, std::size_t size,
               std::size_t packets) {
  return make(t_ms, cm_id(from, to), control(19, size & 0xFF, size >> 8, packets, pgn));
}
CANMessage abort_session(std::uint64_t t_ms, std::uint8_t from, std::uint8_t to, std::uint32_t pgn) {
  return make(t_ms, cm_id(from, to), control(255, 3, 0xFF, 0xFF, pgn));
}

/// A payload whose byte i is `seed` + i, so that every byte's place shows.
std::vector<std::uint8_t> payload(std::size_t size, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return bytes;
}

/// TP.DT packet `seq` (1-based) of `bytes`, its unused tail 0xFF.
CANMessage packet(std::uint64_t t_ms, std::uint8_t from, std::uint8_t to,
                  const std::vector<std::uint8_t>& bytes, std::uint8_t seq) {
  std::vector<std::uint8_t> data = {seq, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t at = (seq - 1u) * 7 + i;
    if (at < bytes.size()) data[1 + i] = bytes[at];
  }
  return make(t_ms, dt_id(from, to), data);
}

struct Yielded {
  TransportMessage message;
  std::vector<std::uint8_t> payload;
};

struct Outcome {
  std::vector<Yielded> messages;
  TransportCounts counts;
};

/// Feeds `frames` (record numbers from 0) and finishes at the last frame's time.
Outcome run(const std::vector<CANMessage>& frames, std::uint64_t finish_us = 0) {
  TransportReassembler r;
  Outcome out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (const TransportMessage* m = r.feed(frames[i], i)) {
      out.messages.push_back({*m, {m->payload.begin(), m->payload.end()}});
    }
  }
  r.finish(finish_us != 0 ? finish_us : frames.empty() ? 0 : frames.back().timestamp_us);
  out.counts = r.counts();
  return out;
}

TEST(TransportReassembler, ReassemblesABroadcastOfSixPacketsToTheAnnouncedSize) {
  const std::vector<std::uint8_t> bytes = payload(39);
  std::vector<CANMessage> frames = {bam(1000, 0x00, EC1, 39, 6),
                                    make(1010, 0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8})};  // not a carrier
  for (std::uint8_t seq = 1; seq <= 6; ++seq)
    frames.push_back(packet(1000 + 50 * seq, 0x00, 0xFF, bytes, seq));

  const Outcome out = run(frames);
  ASSERT_EQ(out.messages.size(), 1u);
  const TransportMessage& m = out.messages[0].message;
  EXPECT_EQ(m.timestamp_us, 1'300'000u);  // the last packet's time
  EXPECT_EQ(m.first_record, 0u);
  EXPECT_EQ(m.last_record, 7u);
  EXPECT_EQ(m.pgn, EC1);
  EXPECT_EQ(m.source_address, 0x00);
  EXPECT_EQ(m.destination_address, GLOBAL_ADDRESS);
  EXPECT_EQ(m.priority, 7);
  EXPECT_EQ(m.can_id(), 0x1CFEE300u);
  EXPECT_EQ(out.messages[0].payload, bytes);  // the last packet's 0xFF tail dropped
  EXPECT_EQ(out.counts, (TransportCounts{.reassembled = 1}));
}

TEST(TransportReassembler, ReassemblesAConnectionModeSessionWithPacketsAskedForAgain) {
  // 0x03 sends 24 bytes (4 packets) of proprietary A to 0x21; the receiver asks for two packets at
  // a time, then for packet 3 again before the last one.
  const std::vector<std::uint8_t> bytes = payload(24, 0x40);
  const Outcome out = run({
      rts(0, 0x03, 0x21, PROP_A, 24, 4), cts(10, 0x21, 0x03, PROP_A, 2, 1), packet(20, 0x03, 0x21, bytes, 1),
      packet(30, 0x03, 0x21, bytes, 2), cts(40, 0x21, 0x03, PROP_A, 0, 0),  // hold
      cts(600, 0x21, 0x03, PROP_A, 2, 3), packet(610, 0x03, 0x21, bytes, 3),
      cts(620, 0x21, 0x03, PROP_A, 2, 3),  // packet 3 again
      packet(630, 0x03, 0x21, bytes, 3), packet(640, 0x03, 0x21, bytes, 4),
      ack(650, 0x21, 0x03, PROP_A, 24, 4),  // after completion: nothing left to do
  });
  ASSERT_EQ(out.messages.size(), 1u);
  const TransportMessage& m = out.messages[0].message;
  EXPECT_EQ(m.timestamp_us, 640'000u);
  EXPECT_EQ(m.first_record, 0u);
  EXPECT_EQ(m.last_record, 9u);
  EXPECT_EQ(m.source_address, 0x03);
  EXPECT_EQ(m.destination_address, 0x21);
  // A PDU1 group: the session's destination is its PS byte.
  EXPECT_EQ(m.can_id(), 0x18EF2103u);
  EXPECT_EQ(out.messages[0].payload, bytes);
  EXPECT_EQ(out.counts, (TransportCounts{.reassembled = 1}));
}

TEST(TransportReassembler, DropsAndCountsEachFaultOfARealBus) {
  const std::vector<std::uint8_t> b = payload(20);  // 3 packets
  const auto dt = [&](std::uint64_t t, std::uint8_t seq) { return packet(t, 0x00, 0xFF, b, seq); };
  const auto cdt = [&](std::uint64_t t, std::uint8_t seq) { return packet(t, 0x03, 0x21, b, seq); };
  CANMessage short_packet = dt(20, 2);
  short_packet.dlc = 4;
  struct Case {
    std::string name;
    std::vector<CANMessage> frames;
    TransportCounts counts;
    std::size_t messages = 0;
    std::uint64_t finish_us = 0;
  };
  const Case cases[] = {
      {"packet missing", {bam(0, 0, EC1, 20, 3), dt(10, 1), dt(30, 3)}, {.out_of_order = 1}},
      {"packet repeated",
       {bam(0, 0, EC1, 20, 3), dt(10, 1), dt(20, 1), dt(30, 2), dt(40, 3)},
       {.out_of_order = 1}},
      {"packets out of sequence",
       {bam(0, 0, EC1, 20, 3), dt(10, 1), dt(20, 3), dt(30, 2)},
       {.out_of_order = 1}},
      {"packet cut short", {bam(0, 0, EC1, 20, 3), dt(10, 1), short_packet, dt(30, 3)}, {.out_of_order = 1}},
      {"packet before any announcement", {dt(10, 1), dt(20, 2), dt(30, 3)}, {}},
      {"new announcement from the same sender",
       {bam(0, 0, EC1, 20, 3), dt(10, 1), bam(20, 0, EC1, 20, 3), dt(30, 1), dt(40, 2), dt(50, 3)},
       {.reassembled = 1, .interrupted = 1},
       1},
      {"receiver aborts",
       {rts(0, 3, 0x21, PROP_A, 20, 3), cts(5, 0x21, 3, PROP_A, 3, 1), cdt(10, 1),
        abort_session(15, 0x21, 3, PROP_A), cdt(20, 2), cdt(30, 3)},
       {.aborted = 1}},
      {"sender aborts", {rts(0, 3, 0x21, PROP_A, 20, 3), abort_session(15, 3, 0x21, PROP_A)}, {.aborted = 1}},
      {"abort of another group",
       {rts(0, 3, 0x21, PROP_A, 20, 3), abort_session(5, 0x21, 3, EC1), cdt(10, 1), cdt(20, 2), cdt(30, 3)},
       {.reassembled = 1},
       1},
      {"broadcast gap of 750 ms",
       {bam(0, 0, EC1, 20, 3), dt(750, 1), dt(1500, 2), dt(2250, 3)},
       {.reassembled = 1},
       1},
      {"broadcast gap of 751 ms",
       {bam(0, 0, EC1, 20, 3), dt(10, 1), dt(761, 2), dt(770, 3)},
       {.timed_out = 1}},
      {"connection gap of 1250 ms",
       {rts(0, 3, 0x21, PROP_A, 20, 3), cts(1250, 0x21, 3, PROP_A, 3, 1), cdt(2500, 1), cdt(3750, 2),
        cdt(5000, 3)},
       {.reassembled = 1},
       1},
      {"connection gap of 1251 ms",
       {rts(0, 3, 0x21, PROP_A, 20, 3), cts(10, 0x21, 3, PROP_A, 3, 1), cdt(1261, 1), cdt(1270, 2),
        cdt(1280, 3)},
       {.timed_out = 1}},
      {"announcement after a stopped session",
       {bam(0, 0, EC1, 20, 3), dt(10, 1), bam(800, 0, EC1, 20, 3), dt(810, 1), dt(820, 2), dt(830, 3)},
       {.reassembled = 1, .timed_out = 1},
       1},
      {"size over 1785 bytes", {bam(0, 0, EC1, 1786, 255), dt(10, 1)}, {.too_large = 1}},
      {"fewer packets than the size needs",
       {bam(0, 0, EC1, 20, 2), dt(10, 1), dt(20, 2)},
       {.bad_announcement = 1}},
      {"size 0", {bam(0, 0, EC1, 0, 1), dt(10, 1)}, {.bad_announcement = 1}},
      {"acknowledged before the log has every packet",
       {rts(0, 3, 0x21, PROP_A, 20, 3), cdt(10, 1), ack(40, 0x21, 3, PROP_A, 20, 3), cdt(50, 2), cdt(60, 3)},
       {.out_of_order = 1}},
      {"receiver asks for packets the log never had",
       {rts(0, 3, 0x21, PROP_A, 20, 3), cts(5, 0x21, 3, PROP_A, 1, 1), cdt(10, 1),
        cts(20, 0x21, 3, PROP_A, 1, 3), cdt(30, 3)},
       {.out_of_order = 1}},
      {"log ends within the timeout", {bam(0, 0, EC1, 20, 3), dt(10, 1)}, {.unfinished = 1}, 0, 700'000},
      {"log ends after the timeout", {bam(0, 0, EC1, 20, 3), dt(10, 1)}, {.timed_out = 1}, 0, 800'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run(c.frames, c.finish_us);
    EXPECT_EQ(out.messages.size(), c.messages);
    for (const Yielded& y : out.messages) EXPECT_EQ(y.payload, b);
    EXPECT_EQ(out.counts, c.counts);
  }
}

TEST(TransportReassembler, TakesTheLargestSessionAndOnePacketSessionsWhole) {
  const std::vector<std::uint8_t> largest = payload(MAX_TRANSPORT_SIZE);
  std::vector<CANMessage> frames = {bam(0, 0x17, EC1, MAX_TRANSPORT_SIZE, 255)};
  for (unsigned seq = 1; seq <= 255; ++seq) {
    frames.push_back(packet(seq, 0x17, 0xFF, largest, static_cast<std::uint8_t>(seq)));
  }
  const std::vector<std::uint8_t> small = payload(5);
  frames.push_back(bam(300, 0x18, EC1, 5, 1));
  frames.push_back(packet(310, 0x18, 0xFF, small, 1));
  // More packets than the size needs: all of them are waited for, the extra bytes left out.
  frames.push_back(bam(400, 0x19, EC1, 5, 2));
  frames.push_back(packet(410, 0x19, 0xFF, small, 1));
  frames.push_back(packet(420, 0x19, 0xFF, small, 2));

  const Outcome out = run(frames);
  ASSERT_EQ(out.messages.size(), 3u);
  EXPECT_EQ(out.messages[0].payload, largest);
  EXPECT_EQ(out.messages[1].payload, small);
  EXPECT_EQ(out.messages[2].payload, small);
  EXPECT_EQ(out.messages[2].message.timestamp_us, 420'000u);
  EXPECT_EQ(out.counts, (TransportCounts{.reassembled = 3}));
}

TEST(TransportReassembler, KeepsInterleavedSessionsOfDifferentSendersAndDestinationsApart) {
  // Engine 0x00 and retarder 0x0F broadcast at once, while 0x00 also sends to 0x21 in connection
  // mode and 0x21 to 0x00 (the same two addresses the other way round).
  const std::vector<std::uint8_t> a = payload(39, 0x10);
  const std::vector<std::uint8_t> b = payload(14, 0x80);
  const std::vector<std::uint8_t> c = payload(10, 0xC0);
  const std::vector<std::uint8_t> d = payload(9, 0xE0);
  const Outcome out = run({
      bam(0, 0x00, EC1, 39, 6),
      bam(1, 0x0F, 0xFEE4, 14, 2),
      rts(2, 0x00, 0x21, PROP_A, 10, 2),
      rts(3, 0x21, 0x00, PROP_A, 9, 2),
      cts(4, 0x21, 0x00, PROP_A, 2, 1),
      cts(5, 0x00, 0x21, PROP_A, 2, 1),
      packet(10, 0x00, 0xFF, a, 1),
      packet(11, 0x0F, 0xFF, b, 1),
      packet(12, 0x00, 0x21, c, 1),
      packet(13, 0x21, 0x00, d, 1),
      packet(20, 0x00, 0xFF, a, 2),
      packet(21, 0x0F, 0xFF, b, 2),  // 0x0F done
      packet(22, 0x21, 0x00, d, 2),  // 0x21 to 0x00 done
      packet(30, 0x00, 0xFF, a, 3),
      packet(31, 0x00, 0x21, c, 2),  // 0x00 to 0x21 done
      packet(40, 0x00, 0xFF, a, 4),
      packet(50, 0x00, 0xFF, a, 5),
      packet(60, 0x00, 0xFF, a, 6),
  });
  ASSERT_EQ(out.messages.size(), 4u);
  const auto check = [&](std::size_t i, std::uint8_t source, std::uint8_t destination,
                         const std::vector<std::uint8_t>& bytes, std::uint64_t t_ms) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.messages[i].message.source_address, source);
    EXPECT_EQ(out.messages[i].message.destination_address, destination);
    EXPECT_EQ(out.messages[i].payload, bytes);
    EXPECT_EQ(out.messages[i].message.timestamp_us, t_ms * 1000);
  };
  check(0, 0x0F, 0xFF, b, 21);
  check(1, 0x21, 0x00, d, 22);
  check(2, 0x00, 0x21, c, 31);
  check(3, 0x00, 0xFF, a, 60);
  EXPECT_EQ(out.counts, (TransportCounts{.reassembled = 4}));
}

TEST(TransportReassembler, KeepsOnlyTheSessionsOfTheLastTimeoutOpen) {
  // A thousand connections whose packets never come, then, seconds later, many new announcements:
  // the stopped sessions are dropped as timed out instead of piling up.
  TransportReassembler r;
  std::uint64_t record = 0;
  for (unsigned from = 0; from < 4; ++from) {
    for (unsigned to = 0; to < 250; ++to) {
      r.feed(rts(0, static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), PROP_A, 20, 3), record++);
    }
  }
  for (unsigned to = 0; to < 100; ++to) {
    r.feed(rts(5000, 0x80, static_cast<std::uint8_t>(to), PROP_A, 20, 3), record++);
  }
  r.finish(5000'000);
  EXPECT_EQ(r.counts(), (TransportCounts{.timed_out = 1000, .unfinished = 100}));
}

TEST(TransportIdentifier, IsACarrierOnlyWithTheTransportPgnsInA29BitIdentifier) {
  struct Case {
    std::uint32_t id;
    bool carrier;
  };
  const Case cases[] = {
      {0x1CECFF00, true},  {0x18EB2103, true},  {0x00EC0000, true},  // any priority and addresses
      {0x1DECFF00, false},                                           // data page 1: PGN 0x1EC00
      {0x1CEAFF00, false}, {0x18FECA00, false}, {0x7EC, false},      // other groups, 11 bits
      {0x3CECFF00, false},                                           // beyond 29 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_transport_id(c.id), c.carrier);
  }
  const TransportCounts all{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(all.dropped(), 35u);
  EXPECT_EQ(all.sessions(), 36u);
}

}  // namespace
}  // namespace tavrel::j1939
