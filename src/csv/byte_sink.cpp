#include "csv/byte_sink.h"

#include <unistd.h>

#define ZLIB_CONST  // next_in of const bytes: the sink never changes what it is given
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>  // std::system_error

namespace tavrel {

namespace {

/// gzip level: on the benchmark's tables level 4 compresses 1.7 to 1.8 times as fast as zlib's
/// default 6, for 0 to 3 % more bytes; below 4 zlib switches to its faster matcher, which costs
/// 15 % (long rows) to 45 % (wide rows).
constexpr int GZIP_LEVEL = 4;
/// zstd's default level: at about 500 MB/s a core it keeps up with forming rows, at 1/13 of the
/// size for long rows.
constexpr int ZSTD_LEVEL = 3;

/// Writes all of `data` to `fd`, resuming after interruptions and partial writes. Returns 0 or the
/// errno of the failure.
int write_fully(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no reason given: do not spin
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

[[noreturn]] void throw_write_error(int error, const std::string& name) {
  throw std::system_error(error, std::generic_category(), "cannot write " + name);
}

class FdSink final : public ByteSink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  void write(const char* data, std::size_t size) override {
    if (const int error = write_fully(fd_, data, size); error != 0) throw_write_error(error, name_);
  }
  void finish() override {}
  void abandon() noexcept override {}

 private:
  int fd_;
  std::string name_;
};

/// What the compressing sinks share: the buffer of compressed bytes and its way to the file.
class CompressedOutput {
 public:
  static constexpr std::size_t CAPACITY = std::size_t{1} << 18;

  CompressedOutput(int fd, std::string name)
      : fd_(fd), name_(std::move(name)), buffer_(std::make_unique_for_overwrite<char[]>(CAPACITY)) {}

  char* data() { return buffer_.get(); }
  std::size_t& used() { return used_; }
  bool full() const { return used_ == CAPACITY; }
  const std::string& name() const { return name_; }

  /// Writes the compressed bytes gathered so far.
  void drain() {
    const int error = write_fully(fd_, buffer_.get(), used_);
    used_ = 0;
    if (error != 0) throw_write_error(error, name_);
  }
  /// drain() for the way out of a failure: whatever goes wrong is no longer anybody's news.
  void drain_quietly() noexcept {
    (void)write_fully(fd_, buffer_.get(), used_);
    used_ = 0;
  }

  [[noreturn]] void fail(const std::string& reason) const {
    throw std::runtime_error("cannot compress " + name_ + ": " + reason);
  }

 private:
  int fd_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

/// gzip: zlib's deflate with the gzip wrapper, one member, so that every gzip reader takes it
/// whole.
class GzipSink final : public ByteSink {
 public:
  GzipSink(int fd, std::string name) : out_(fd, std::move(name)) {
    // 15 + 16: the largest window, written with a gzip header and trailer instead of zlib's.
    const int result = deflateInit2(&stream_, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK) out_.fail(zError(result));
  }
  ~GzipSink() override { deflateEnd(&stream_); }

  void write(const char* data, std::size_t size) override {
    // avail_in counts in an unsigned int: larger blocks go in pieces.
    while (size > 0) {
      const std::size_t piece = std::min<std::size_t>(size, UINT_MAX);
      stream_.next_in = reinterpret_cast<const Bytef*>(data);
      stream_.avail_in = static_cast<uInt>(piece);
      deflate_all(Z_NO_FLUSH);
      data += piece;
      size -= piece;
    }
  }

  void finish() override {
    deflate_all(Z_FINISH);
    out_.drain();
  }

  void abandon() noexcept override {
    // A sync flush puts out every byte given so far, but no trailer: readers decompress the rows
    // and then report an unexpected end of file.
    try {
      stream_.avail_in = 0;
      deflate_all(Z_SYNC_FLUSH);
    } catch (...) {
    }
    out_.drain_quietly();
  }

 private:
  void deflate_all(int flush) {
    for (;;) {
      if (out_.full()) out_.drain();
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data() + out_.used());
      const auto room = static_cast<uInt>(CompressedOutput::CAPACITY - out_.used());
      stream_.avail_out = room;
      const int result = deflate(&stream_, flush);
      out_.used() += room - stream_.avail_out;
      if (result == Z_STREAM_ERROR) out_.fail("zlib stream error");
      if (flush == Z_FINISH) {
        if (result == Z_STREAM_END) return;
      } else if (stream_.avail_out != 0) {
        // Output to spare: deflate took all the input (and completed a flush).
        return;
      }
    }
  }

  CompressedOutput out_;
  z_stream stream_{};
};

/// zstd: one frame with a content checksum (as the zstd tool writes by default). With workers,
/// libzstd compresses in its own threads while the caller goes on; its output then does not
/// depend on the number of workers.
class ZstdSink final : public ByteSink {
 public:
  ZstdSink(int fd, std::string name, unsigned workers)
      : out_(fd, std::move(name)), context_(ZSTD_createCCtx(), &ZSTD_freeCCtx) {
    if (context_ == nullptr) throw std::bad_alloc();
    set(ZSTD_c_compressionLevel, ZSTD_LEVEL);
    set(ZSTD_c_checksumFlag, 1);
    if (workers > 0) {
      const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
      // A library built without threads has an upper bound of 0: it then compresses here.
      if (!ZSTD_isError(bounds.error) && bounds.upperBound > 0) {
        set(ZSTD_c_nbWorkers, std::min(static_cast<int>(std::min(workers, 1024U)), bounds.upperBound));
      }
    }
  }
  void write(const char* data, std::size_t size) override {
    ZSTD_inBuffer in{data, size, 0};
    while (in.pos < in.size) compress(in, ZSTD_e_continue);
  }

  void finish() override {
    ZSTD_inBuffer in{nullptr, 0, 0};
    while (compress(in, ZSTD_e_end) != 0) {
    }
    out_.drain();
  }

  void abandon() noexcept override {
    // A flush ends the blocks given so far but not the frame: readers decompress the rows and
    // then report the frame as cut short.
    try {
      ZSTD_inBuffer in{nullptr, 0, 0};
      while (compress(in, ZSTD_e_flush) != 0) {
      }
    } catch (...) {
    }
    out_.drain_quietly();
  }

 private:
  void set(ZSTD_cParameter parameter, int value) {
    const std::size_t result = ZSTD_CCtx_setParameter(context_.get(), parameter, value);
    if (ZSTD_isError(result)) out_.fail(ZSTD_getErrorName(result));
  }

  /// One step of the compressor; returns what zstd still holds back (0: all flushed).
  std::size_t compress(ZSTD_inBuffer& in, ZSTD_EndDirective directive) {
    if (out_.full()) out_.drain();
    ZSTD_outBuffer out{out_.data(), CompressedOutput::CAPACITY, out_.used()};
    const std::size_t result = ZSTD_compressStream2(context_.get(), &out, &in, directive);
    out_.used() = out.pos;
    if (ZSTD_isError(result)) out_.fail(ZSTD_getErrorName(result));
    return result;
  }

  CompressedOutput out_;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context_;
};

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

Compression compression_of(std::string_view path) {
  if (ends_with(path, ".gz")) return Compression::Gzip;
  if (ends_with(path, ".zst")) return Compression::Zstd;
  return Compression::None;
}

std::string_view compression_suffix(Compression compression) {
  switch (compression) {
    case Compression::Gzip:
      return ".gz";
    case Compression::Zstd:
      return ".zst";
    case Compression::None:
      break;
  }
  return {};
}

std::unique_ptr<ByteSink> make_byte_sink(int fd, std::string name, Compression compression, unsigned workers) {
  switch (compression) {
    case Compression::Gzip:
      return std::make_unique<GzipSink>(fd, std::move(name));
    case Compression::Zstd:
      return std::make_unique<ZstdSink>(fd, std::move(name), workers);
    case Compression::None:
      break;
  }
  return std::make_unique<FdSink>(fd, std::move(name));
}

}  // namespace tavrel
