#include "output/output_pipeline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace tavrel {
namespace {

/// What a RecordingSink saw; outlives the sink, which the pipeline owns.
struct Record {
  std::string bytes;
  int writes = 0;
  bool all_on_caller = true;  // every write on the thread that made the sink
  bool finished = false;
  bool abandoned = false;
};

/// Keeps what it is given; fails its `fail_at`-th write (from 0) as a full disk does; writes that
/// take a while (every seventh) let the writer run ahead and fill the queue.
class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(Record& record, int fail_at = -1)
      : record_(record), fail_at_(fail_at), caller_(std::this_thread::get_id()) {}

  void write(const char* data, std::size_t size) override {
    if (record_.writes++ == fail_at_)
      throw std::system_error(ENOSPC, std::generic_category(), "cannot write t.csv");
    if (std::this_thread::get_id() != caller_) record_.all_on_caller = false;
    if (record_.writes % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    record_.bytes.append(data, size);
  }
  void finish() override { record_.finished = true; }
  void abandon() noexcept override { record_.abandoned = true; }

 private:
  Record& record_;
  int fail_at_;
  std::thread::id caller_;
};

constexpr std::size_t BLOCK = 4096;

/// Fills block number `i` of a run with its own bytes, of a size that changes from block to block.
std::size_t fill(char* block, int i) {
  const std::size_t size = 1 + static_cast<std::size_t>(i) * 977 % BLOCK;
  std::memset(block, 'a' + i % 26, size);
  return size;
}

TEST(OutputPipeline, BlocksReachTheSinkWholeAndInOrder) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "caller");
    Record record;
    std::string expected;
    {
      OutputPipeline pipeline(std::make_unique<RecordingSink>(record), BLOCK, background);
      for (int i = 0; i < 500; ++i) {
        const std::size_t size = fill(pipeline.block(), i);
        expected.append(pipeline.block(), size);
        pipeline.push(size);
      }
      const std::size_t last = fill(pipeline.block(), 500);
      expected.append(pipeline.block(), last);
      pipeline.close(last);
    }
    EXPECT_TRUE(record.bytes == expected);
    EXPECT_EQ(record.writes, 501);
    EXPECT_TRUE(record.finished);
    EXPECT_FALSE(record.abandoned);
    EXPECT_EQ(record.all_on_caller, !background);
  }
}

TEST(OutputPipeline, FileOfOneBlockIsWrittenByTheCaller) {
  Record record;
  OutputPipeline pipeline(std::make_unique<RecordingSink>(record), BLOCK, true);
  std::memcpy(pipeline.block(), "a,b\r\n", 5);
  pipeline.close(5);
  EXPECT_EQ(record.bytes, "a,b\r\n");
  EXPECT_TRUE(record.all_on_caller);
  EXPECT_TRUE(record.finished);
}

TEST(OutputPipeline, FailureOfTheSinkComesOutOfTheNextPushOrClose) {
  // Failures at the first, a middle and the last block; in the background they surface a few
  // pushes later, or at close, but always, and nothing waits for ever.
  for (const bool background : {false, true}) {
    for (const int fail_at : {0, 37, 99}) {
      SCOPED_TRACE(std::string(background ? "background" : "caller") + " fail at " + std::to_string(fail_at));
      Record record;
      OutputPipeline pipeline(std::make_unique<RecordingSink>(record, fail_at), BLOCK, background);
      int pushes = 0;
      try {
        for (; pushes < 99; ++pushes) pipeline.push(fill(pipeline.block(), pushes));
        pipeline.close(fill(pipeline.block(), 99));
        ADD_FAILURE() << "no error";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
        EXPECT_STREQ(e.what(), "cannot write t.csv: No space left on device");
      }
      EXPECT_GE(pushes, fail_at);
      EXPECT_LE(pushes, fail_at + static_cast<int>(OutputPipeline::BACKGROUND_BLOCKS));
      EXPECT_FALSE(record.finished);
      pipeline.abandon();
    }
  }
}

TEST(OutputPipeline, AbandonedPipelineStillWritesEveryBlockPushed) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "caller");
    Record record;
    std::string expected;
    {
      OutputPipeline pipeline(std::make_unique<RecordingSink>(record), BLOCK, background);
      for (int i = 0; i < 50; ++i) {
        const std::size_t size = fill(pipeline.block(), i);
        expected.append(pipeline.block(), size);
        pipeline.push(size);
      }
      const std::size_t last = fill(pipeline.block(), 50);
      expected.append(pipeline.block(), last);
      pipeline.abandon(last);
    }
    EXPECT_TRUE(record.bytes == expected);
    EXPECT_TRUE(record.abandoned);
    EXPECT_FALSE(record.finished);
  }
}

}  // namespace
}  // namespace tavrel
