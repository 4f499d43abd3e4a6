#include "csv/byte_sink.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>  // std::system_error

#include "csv/sink_output.h"

namespace tavrel {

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

void throw_write_error(int error, const std::string& name) {
  throw std::system_error(error, std::generic_category(), "cannot write " + name);
}

void throw_compress_error(const std::string& name, const std::string& reason) {
  throw std::runtime_error("cannot compress " + name + ": " + reason);
}

CompressedOutput::CompressedOutput(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(std::make_unique_for_overwrite<char[]>(CAPACITY)) {}

void CompressedOutput::drain() {
  const int error = failed_ ? EIO : write_fully(fd_, buffer_.get(), used_);
  used_ = 0;
  if (error != 0) {
    failed_ = true;
    throw_write_error(error, name_);
  }
}

void CompressedOutput::drain_quietly() noexcept {
  if (!failed_ && write_fully(fd_, buffer_.get(), used_) != 0) failed_ = true;
  used_ = 0;
}

namespace {

/// zstd's default level: at about 500 MB/s a core it compresses half as fast as rows are formed,
/// to 1/13 of the size of long rows.
constexpr int ZSTD_LEVEL = 3;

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

/// zstd: one frame with a content checksum (as the zstd tool writes by default), always in
/// libzstd's single-thread mode: its multi-thread mode cuts the stream into jobs and writes other
/// bytes, and a file must not depend on the number of threads. With more than one thread the
/// output pipeline already runs this compressor on a thread of its own, beside the one forming rows.
class ZstdSink final : public ByteSink {
 public:
  ZstdSink(int fd, std::string name) : out_(fd, std::move(name)), context_(ZSTD_createCCtx(), &ZSTD_freeCCtx) {
    if (context_ == nullptr) throw std::bad_alloc();
    set(ZSTD_c_compressionLevel, ZSTD_LEVEL);
    set(ZSTD_c_checksumFlag, 1);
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
    if (out_.failed()) return;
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
    if (ZSTD_isError(result)) throw_compress_error(out_.name(), ZSTD_getErrorName(result));
  }

  /// One step of the compressor; returns what zstd still holds back (0: all flushed).
  std::size_t compress(ZSTD_inBuffer& in, ZSTD_EndDirective directive) {
    if (out_.full()) out_.drain();
    ZSTD_outBuffer out{out_.data(), CompressedOutput::CAPACITY, out_.used()};
    const std::size_t result = ZSTD_compressStream2(context_.get(), &out, &in, directive);
    out_.used() = out.pos;
    if (ZSTD_isError(result)) throw_compress_error(out_.name(), ZSTD_getErrorName(result));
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

std::unique_ptr<ByteSink> make_byte_sink(int fd, std::string name, Compression compression,
                                         unsigned workers) {
  switch (compression) {
    case Compression::Gzip:
      return make_gzip_sink(fd, std::move(name), workers);
    case Compression::Zstd:
      return std::make_unique<ZstdSink>(fd, std::move(name));
    case Compression::None:
      break;
  }
  return std::make_unique<FdSink>(fd, std::move(name));
}

}  // namespace tavrel
