#pragma once

// What the byte sinks share: putting bytes into a file descriptor and saying which file failed.

#include <cstddef>
#include <memory>
#include <string>

#include "csv/byte_sink.h"

namespace tavrel {

/// Writes all of `data` to `fd`, resuming after interruptions and partial writes. Returns 0 or the
/// errno of the failure.
int write_fully(int fd, const char* data, std::size_t size) noexcept;

/// Throws std::system_error for `error` as "cannot write {name}: {reason}".
[[noreturn]] void throw_write_error(int error, const std::string& name);

/// Throws std::runtime_error as "cannot compress {name}: {reason}", for a compressor's own failure.
[[noreturn]] void throw_compress_error(const std::string& name, const std::string& reason);

/// A compressor's output on its way to the file, gathered into writes of CAPACITY bytes.
class CompressedOutput {
 public:
  static constexpr std::size_t CAPACITY = std::size_t{1} << 18;

  CompressedOutput(int fd, std::string name);

  char* data() { return buffer_.get(); }
  std::size_t& used() { return used_; }
  bool full() const { return used_ == CAPACITY; }
  const std::string& name() const { return name_; }

  /// Writes the bytes gathered so far.
  void drain();
  /// drain() on the way out of a failure: whatever goes wrong is no longer anybody's news.
  void drain_quietly() noexcept;
  /// A write failed: bytes are missing from the file, so nothing after them may follow (a stream
  /// with a gap could decompress to wrong rows instead of stopping where the rows end).
  bool failed() const { return failed_; }

 private:
  int fd_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

/// A gzip sink (see make_byte_sink).
std::unique_ptr<ByteSink> make_gzip_sink(int fd, std::string name, unsigned workers);

}  // namespace tavrel
