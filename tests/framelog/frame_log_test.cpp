/*
 * Exercises reading a binary frame log from the bytes of one record up to whole files. Hand-made
 * bytes first go through from_bytes and parse_frames, which pins down the field layout, the
 * payload limit and the treatment of a cut-off tail. The parse_frames result then serves as the
 * reference for read_bin_file, so the in-memory and file paths are held to the same frames. File
 * tests write into a temporary directory and capture the console text in a string stream, because
 * the report is part of the checked behaviour.
 */
#include "framelog/frame_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/console_report.h"
#include "test_support.h"

namespace tavrel {
namespace {

using test::record;
using test::records;

// Copies the payload view into a vector so that one comparison covers both its length and its
// bytes.
std::vector<std::uint8_t> data_of(const CANMessage& message) {
  return {message.data().begin(), message.data().end()};
}

TEST(FrameRecord, ReadsLittleEndianFieldsAsStored) {
  // Written out byte by byte, independent of the record() helper.
  const std::array<std::uint8_t, STRUCT_SIZE> bytes = {
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0xF1,  // timestamp_us
      0xF0, 0xDE, 0xBC, 0x9A,                          // can_id, top bit set and kept
      0x08,                                            // dlc
      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const CANMessage message = from_bytes(bytes);
  // The lowest byte is stored first: 08 07 06 05 04 03 02 F1 reads back as 0xF102030405060708.
  EXPECT_EQ(message.timestamp_us, 0xF102030405060708u);
  EXPECT_EQ(message.can_id, 0x9ABCDEF0u);
  EXPECT_EQ(message.dlc, 8);
  EXPECT_EQ(data_of(message), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

TEST(FrameRecord, KeepsTheFirstDlcBytesAndTheStoredDlc) {
  const std::vector<std::uint8_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::uint8_t dlc;
    std::size_t bytes;
  };
  // A dlc above 8 must survive unchanged while the payload stops at 8 bytes: dlc 12 stays 12, but
  // data() gives 8 bytes.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{8, 8}, Case{9, 8}, Case{12, 8}, Case{255, 8}}) {
    SCOPED_TRACE(static_cast<int>(c.dlc));
    const auto bytes = record(1, 0x123, c.dlc, {1, 2, 3, 4, 5, 6, 7, 8});
    const CANMessage message =
        from_bytes(std::span<const std::uint8_t, STRUCT_SIZE>(bytes.data(), STRUCT_SIZE));
    EXPECT_EQ(message.dlc, c.dlc);
    EXPECT_EQ(data_of(message),
              std::vector<std::uint8_t>(all.begin(), all.begin() + static_cast<long>(c.bytes)));
    // Bytes past the payload are zero, so equal frames compare equal.
    for (std::size_t i = c.bytes; i < MAX_DATA_SIZE; ++i) EXPECT_EQ(message.payload[i], 0) << i;
  }
}

TEST(FrameRecord, TextFormNamesIdDlcAndTime) {
  CANMessage message{1'500'000, 0x7B, 3, {0xAA, 0xBB, 0xCC}};
  EXPECT_EQ(to_string(message), "CANMessage(id=0x7B, dlc=3, ts=1500000)");
  // The largest 64-bit time and an identifier with its top bit set must print in full, without
  // turning negative or being cut.
  message = {18'446'744'073'709'551'615u, 0xABCDEF12, 255, {}};
  EXPECT_EQ(to_string(message), "CANMessage(id=0xABCDEF12, dlc=255, ts=18446744073709551615)");
  message = {};
  EXPECT_EQ(to_string(message), "CANMessage(id=0x0, dlc=0, ts=0)");
}

TEST(ParseFrames, CutsWholeRecordsAndIgnoresAShortTail) {
  const auto first = record(1'500'000, 0x123, 3, {0xAA, 0xBB, 0xCC});
  const auto second = record(500'000, 0x7FF, 0);
  auto bytes = records({first, second});
  // Two records of 21 bytes plus these 5 make 47, and the 5 must not yield a third frame.
  bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
  ASSERT_EQ(bytes.size(), 47u);

  const auto frames = parse_frames(bytes);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(to_string(frames[0]), "CANMessage(id=0x123, dlc=3, ts=1500000)");
  EXPECT_EQ(data_of(frames[0]), (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(to_string(frames[1]), "CANMessage(id=0x7FF, dlc=0, ts=500000)");
  EXPECT_TRUE(frames[1].data().empty());

  // Sizes 0, 1 and 20 hold no whole record and give no frames; 42 ends exactly on a record
  // boundary and gives 2.
  for (const std::size_t size : {0, 1, 20, 42}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(parse_frames(std::span(bytes).first(size)).size(), size / STRUCT_SIZE);
  }
}

TEST(ReadBinFile, ReadsTheWholeLogAndReportsTheCount) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t frames;
  };
  // Again 42 bytes of records and 5 stray ones. Together with the 20-byte and empty logs this
  // shows that a log without a whole record is no error: it is read and reported with a count of
  // 0.
  auto tail = records({record(1, 1, 1, {9}), record(2, 2, 2, {8, 7})});
  tail.insert(tail.end(), 5, 0xFF);
  const Case cases[] = {
      {"two.bin", tail, 2},
      {"short.bin", std::vector<std::uint8_t>(20, 0xAB), 0},
      {"empty.bin", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / c.name, c.bytes);
    const std::string path = (dir / c.name).string();
    std::ostringstream report;
    ConsoleReport console(report);
    const auto frames = read_bin_file(path, console);
    EXPECT_EQ(frames, parse_frames(c.bytes));
    EXPECT_EQ(frames.size(), c.frames);
    EXPECT_EQ(report.str(), test::reading(path, static_cast<int>(c.frames)));
  }
}

// A log of many read buffers with a short tail, from a file and from a pipe (whose size is
// unknown and whose data comes in pieces that cut records).
TEST(ReadBinFile, ReadsALogLargerThanOneReadBuffer) {
  test::TempDir dir;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < 100'000; ++i) {
    // Varying the identifier, dlc and last byte with i makes a lost, repeated or shifted record
    // show up in the comparison.
    const auto r = record(i * 1000u, i, static_cast<std::uint8_t>(i % 10), {1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(i)});
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  bytes.insert(bytes.end(), 13, 0x5A);
  const std::vector<CANMessage> expected = parse_frames(bytes);
  ASSERT_EQ(expected.size(), 100'000u);
  // The last record has dlc 99,999 % 10 = 9, so all 8 payload bytes are kept and byte 7 holds
  // 99,999 modulo 256, which is 159.
  EXPECT_EQ(expected.back().payload[7], static_cast<std::uint8_t>(99'999));

  test::write_file(dir / "big.bin", bytes);
  std::ostringstream report;
  ConsoleReport console(report);
  EXPECT_EQ(read_bin_file((dir / "big.bin").string(), console), expected);

  const std::string fifo = (dir / "pipe.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread
  // while read_bin_file runs on this one.
  std::thread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Without buffering, stdio does not merge the pieces below into larger writes of its own.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // 4099 is 195 records and 4 bytes, so the cut moves by 4 bytes within a record from one piece
    // to the next. The last piece is shorter, hence the min.
    for (std::size_t at = 0; at < bytes.size(); at += 4099) {
      std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(4099, bytes.size() - at), f);
    }
    // Closing the only write end is what gives the reader its end of file.
    std::fclose(f);
  });
  const std::vector<CANMessage> from_pipe = read_bin_file(fifo, console);
  writer.join();
  EXPECT_EQ(from_pipe, expected);
}

TEST(ReadBinFile, KeepsOnlyTheFramesOfTheWindowAndIdentifiersAskedFor) {
  // 100,000 frames, one per millisecond, identifiers 0 to 9 in turn; the last one is older than the
  // first, which counts for offsets, and the log ends with a short tail.
  test::TempDir dir;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < 100'000; ++i) {
    const auto r = record(5'000'000 + i * 1000u, i % 10, 1, {static_cast<std::uint8_t>(i)});
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  const auto last = record(1'000, 3, 0);
  bytes.insert(bytes.end(), last.begin(), last.end());
  bytes.insert(bytes.end(), 13, 0x5A);
  test::write_file(dir / "log.bin", bytes);
  const std::vector<CANMessage> all = parse_frames(bytes);

  struct Case {
    FrameFilter filter;
    // Counts the frames inside the window before the identifier filter applies, so it can exceed
    // the number of frames returned.
    std::size_t in_window;
  };
  // The first frame is at 5,000,000 us, so +10 ms is 5,010,000, frame 10, which is included;
  // 60,000,000 is frame 55,000, which is excluded. In the third case frames 0 to 4 are in the
  // window and identifiers 0 and 4 keep two of them. In the last case only the late frame at 1,000
  // us falls out, and the empty identifier list keeps nothing, unlike an absent one, which keeps
  // everything.
  const Case cases[] = {
      // [+10 ms, 60 ms since 1970): the window's edges lie exactly on frames.
      {{{TimeBound{10'000, true}, TimeBound{60'000'000, false}}, std::nullopt}, 55'000 - 10},
      {{{}, std::vector<std::uint32_t>{3, 7}}, 100'001},
      {{{TimeBound{0, true}, TimeBound{5'000, true}}, std::vector<std::uint32_t>{0, 4}}, 5},
      {{{TimeBound{2'000, false}, std::nullopt}, std::vector<std::uint32_t>{}}, 100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_window);
    std::vector<CANMessage> expected;
    for (const CANMessage& m : all) {
      const std::uint64_t first = all.front().timestamp_us;
      const TimeWindow& w = c.filter.window;
      // The start is inclusive and the end exclusive; a missing bound leaves that side open.
      // Relative bounds resolve against the first frame in the log, not the earliest time.
      const bool in_window = (!w.start || m.timestamp_us >= w.start->resolve(first)) &&
                             (!w.end || m.timestamp_us < w.end->resolve(first));
      const bool id = !c.filter.can_ids || std::count(c.filter.can_ids->begin(), c.filter.can_ids->end(), m.can_id);
      if (in_window && id) expected.push_back(m);
    }
    std::ostringstream report;
    ConsoleReport console(report);
    LogSummary summary;
    EXPECT_EQ(read_bin_file((dir / "log.bin").string(), console, c.filter, summary), expected);
    // The summary's total and the console line cover the whole log, whatever the filter drops.
    EXPECT_EQ(summary.frames, 100'001u);
    EXPECT_EQ(summary.in_window, c.in_window);
    EXPECT_EQ(summary.first_us, 5'000'000u);
    // This is the time of the last record in file order, although it is smaller than first_us.
    EXPECT_EQ(summary.last_us, 1'000u);
    EXPECT_EQ(report.str(), "✓ bin 파일 읽기 완료: " + (dir / "log.bin").string() + "\n  - 총 메시지: 100001\n");
  }
}

TEST(ReadBinFile, FailsNamingALogThatCannotBeRead) {
  test::TempDir dir;
  test::write_file(dir / "locked.bin", std::vector<std::uint8_t>(21, 0));
  ::chmod((dir / "locked.bin").c_str(), 0);
  struct Case {
    std::string path;
    int error;
  };
  // A directory must fail with its own error rather than pass as an empty log.
  std::vector<Case> cases = {{(dir / "missing.bin").string(), ENOENT}, {dir.path().string(), EISDIR}};
  if (::geteuid() != 0) cases.push_back({(dir / "locked.bin").string(), EACCES});  // root reads anything
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::ostringstream report;
    ConsoleReport console(report);
    try {
      read_bin_file(c.path, console);
      // Reached only if no exception was thrown; without it, a silent success would pass the test.
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
      EXPECT_EQ(std::string(e.what()),
                "cannot read " + c.path + ": " + std::generic_category().message(c.error));
    }
    // A failed read must leave no success line behind.
    EXPECT_EQ(report.str(), "");
  }
}

}  // namespace
}  // namespace tavrel
