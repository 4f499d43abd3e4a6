// gzip output, compressed in pieces on several threads when there are workers.
//
// zlib compresses on one thread. The pieces are made as pigz makes them: the text is cut into
// chunks of CHUNK_SIZE bytes, each deflated on its own after being primed with the 32 KiB of text
// before it (so matches reach back across the cut as in one stream) and ended on a byte boundary
// with a sync flush; the pieces, an empty last block, and the CRC-32 combined from theirs make one
// gzip member that every reader takes as a whole. Cuts and primes depend on the text alone, so the
// file's bytes are the same with any number of workers, none included.

#include "output/gzip_sink.h"

#define ZLIB_CONST  // next_in of const bytes: the sink never changes what it is given
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>  // std::system_error
#include <thread>
#include <vector>

#include "output/compressed_output.h"
#include "output/write_fully.h"

namespace tavrel {

namespace {

/// On the benchmark's tables level 4 compresses 1.7 to 1.8 times as fast as zlib's default 6, for
/// 0 to 3 % more bytes; below 4 zlib switches to its faster matcher, which costs 15 % (long rows)
/// to 45 % (wide rows) more bytes.
constexpr int GZIP_LEVEL = 4;
constexpr std::size_t CHUNK_SIZE = std::size_t{1} << 20;
/// How far back deflate looks for matches: the text a chunk is primed with.
constexpr std::size_t WINDOW = std::size_t{1} << 15;
/// More workers than this only hold memory (two chunks each).
constexpr unsigned MAX_WORKERS = 64;

/// gzip header without name or time, so that the bytes depend on the rows alone; made on Unix.
constexpr char HEADER[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
/// An empty final block with fixed codes: ends the stream after the last chunk's sync flush.
constexpr char LAST_BLOCK[2] = {3, 0};

/// One chunk of the text and, once compressed, its piece of the stream.
struct Chunk {
  /// WINDOW bytes, of which the last `primed` are the text before the chunk, then its own bytes.
  std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(WINDOW + CHUNK_SIZE);
  std::size_t primed = 0;
  std::size_t size = 0;
  std::vector<char> output;
  std::size_t output_size = 0;
  uLong crc = 0;
  bool ready = false;  // compressed (or failed); under the sink's mutex while workers run
  std::exception_ptr failure;
};

/// A raw deflate stream, reset for every chunk.
class Deflater {
 public:
  Deflater() {
    // -15: the largest window, without zlib's or gzip's wrapping, which the sink writes itself.
    const int result = deflateInit2(&stream_, GZIP_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK) throw std::runtime_error(zError(result));
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void compress(Chunk& chunk) {
    const auto* own = reinterpret_cast<const Bytef*>(chunk.input.get() + WINDOW);
    const auto size = static_cast<uInt>(chunk.size);
    chunk.crc = crc32(0, own, size);
    check(deflateReset(&stream_));
    if (chunk.primed > 0)
      check(deflateSetDictionary(&stream_, own - chunk.primed, static_cast<uInt>(chunk.primed)));
    // The bound is that of a finished stream; a sync flush adds a few bytes, and more room is made
    // below should it ever be short.
    const std::size_t bound = deflateBound(&stream_, size) + 64;
    if (chunk.output.size() < bound) chunk.output.resize(bound);
    stream_.next_in = own;
    stream_.avail_in = size;
    std::size_t produced = 0;
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(chunk.output.data() + produced);
      stream_.avail_out = static_cast<uInt>(chunk.output.size() - produced);
      check(deflate(&stream_, Z_SYNC_FLUSH));
      produced = chunk.output.size() - stream_.avail_out;
      if (stream_.avail_out != 0) break;  // all input taken and flushed
      chunk.output.resize(2 * chunk.output.size());
    }
    chunk.output_size = produced;
  }

 private:
  static void check(int result) {
    if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib stream error");
  }

  z_stream stream_{};
};

class GzipSink final : public ByteSink {
 public:
  GzipSink(int fd, std::string name, unsigned workers)
      : fd_(fd),
        name_(std::move(name)),
        workers_(std::min(workers, MAX_WORKERS)),
        chunks_(workers_ == 0 ? 1 : workers_ + 2) {}
  ~GzipSink() override { stop_workers(); }

  void write(const char* data, std::size_t size) override {
    while (size > 0) {
      Chunk& chunk = chunks_[filling_];
      const std::size_t n = std::min(size, CHUNK_SIZE - chunk.size);
      std::memcpy(chunk.input.get() + WINDOW + chunk.size, data, n);
      chunk.size += n;
      data += n;
      size -= n;
      if (chunk.size == CHUNK_SIZE) submit(true);
    }
  }

  void finish() override {
    if (chunks_[filling_].size > 0) submit(false);
    while (in_flight_ > 0) collect_oldest();
    put(LAST_BLOCK, sizeof LAST_BLOCK);
    char trailer[8];
    for (int i = 0; i < 4; ++i) {
      trailer[i] = static_cast<char>(crc_ >> (8 * i) & 0xFF);
      trailer[4 + i] = static_cast<char>(total_ >> (8 * i) & 0xFF);  // the size modulo 2^32
    }
    put(trailer, sizeof trailer);
  }

  void abandon() noexcept override {
    // The chunks so far, each ending in a sync flush, but no last block and no trailer: readers
    // decompress the rows and then report an unexpected end of file. After a failure nothing more
    // is written: the file's bytes must stop where its rows stop.
    if (!failed_) {
      try {
        if (chunks_[filling_].size > 0) submit(false);
        while (in_flight_ > 0) collect_oldest();
      } catch (...) {
      }
    }
    stop_workers();
  }

 private:
  /// Sends the chunk being filled to be compressed and primes the next with the text's last
  /// WINDOW bytes. The workers start with the first full chunk when `more` are to come: a file of
  /// one chunk is compressed by the caller.
  void submit(bool more) {
    if (more && workers_ > 0 && threads_.empty() && !no_threads_) start_workers();
    const std::size_t submitted = filling_;
    Chunk& chunk = chunks_[submitted];
    if (threads_.empty()) {
      if (!deflater_) deflater_.emplace();
      deflater_->compress(chunk);
      chunk.ready = true;
    } else {
      const std::lock_guard lock(mutex_);
      chunk.ready = false;
      queue_.push_back(&chunk);
      work_ready_.notify_one();
    }
    ++in_flight_;
    filling_ = (filling_ + 1) % chunks_.size();
    // The next chunk to fill is the oldest in flight when all are: its piece goes out first.
    if (in_flight_ == chunks_.size()) collect_oldest();
    Chunk& next = chunks_[filling_];
    const std::size_t primed = std::min(WINDOW, chunk.primed + chunk.size);
    // A worker may be reading `chunk` now, but nobody writes it until it is collected.
    std::memmove(next.input.get() + WINDOW - primed, chunk.input.get() + WINDOW + chunk.size - primed,
                 primed);
    next.primed = primed;
    next.size = 0;
  }

  /// Waits for the oldest chunk in flight and writes its piece.
  void collect_oldest() {
    try {
      collect_oldest_or_fail();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  void collect_oldest_or_fail() {
    Chunk& chunk = chunks_[oldest_];
    if (!threads_.empty()) {
      std::unique_lock lock(mutex_);
      piece_ready_.wait(lock, [&chunk] { return chunk.ready; });
    }
    oldest_ = (oldest_ + 1) % chunks_.size();
    --in_flight_;
    if (chunk.failure) {
      const std::exception_ptr failure = chunk.failure;
      chunk.failure = nullptr;
      std::rethrow_exception(failure);
    }
    put(chunk.output.data(), chunk.output_size);
    crc_ = crc32_combine(crc_, chunk.crc, static_cast<z_off_t>(chunk.size));
    total_ += chunk.size;
  }

  void put(const char* data, std::size_t size) {
    if (!header_written_) {
      header_written_ = true;
      put(HEADER, sizeof HEADER);
    }
    if (const int error = write_fully(fd_, data, size); error != 0) {
      failed_ = true;
      throw_write_error(error, name_);
    }
  }

  void start_workers() {
    try {
      for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back(&GzipSink::work, this);
    } catch (const std::system_error&) {
      // Fewer threads than asked for (a limit on processes, say): those there are do the work,
      // or, with none, the caller.
      if (threads_.empty()) no_threads_ = true;
    }
  }

  void work() noexcept {
    std::optional<Deflater> deflater;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Chunk& chunk = *queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (!deflater) deflater.emplace();
        deflater->compress(chunk);
      } catch (const std::bad_alloc&) {
        failure = std::current_exception();
      } catch (const std::exception& e) {
        try {
          throw_compress_error(name_, e.what());
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      chunk.failure = failure;
      chunk.ready = true;
      piece_ready_.notify_one();
    }
  }

  void stop_workers() noexcept {
    if (threads_.empty()) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  int fd_;
  std::string name_;
  unsigned workers_;
  bool no_threads_ = false;
  bool failed_ = false;  // a piece was lost: nothing may follow it
  bool header_written_ = false;
  uLong crc_ = 0;
  std::uint64_t total_ = 0;

  // A ring: chunks oldest_ .. oldest_ + in_flight_ - 1 are being compressed or wait to be
  // written, in the order of the text; chunk filling_ (the one after them) takes the text.
  std::vector<Chunk> chunks_;
  std::size_t oldest_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t filling_ = 0;
  std::optional<Deflater> deflater_;  // the caller's own, without workers

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable piece_ready_;
  std::deque<Chunk*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<ByteSink> make_gzip_sink(int fd, std::string name, unsigned workers) {
  return std::make_unique<GzipSink>(fd, std::move(name), workers);
}

}  // namespace tavrel
