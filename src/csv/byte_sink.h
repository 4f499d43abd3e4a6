#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrel {

/// How an output file's bytes are stored: as they are, or compressed as gzip or zstd.
enum class Compression : std::uint8_t { None, Gzip, Zstd };

/// How a conversion writes its files, beyond their rows.
struct OutputOptions {
  /// Compression of the files the tool names itself (the per-message tables) and of outputs that
  /// are no regular file (a device, a pipe, a symbolic link), whose names carry no ending; a
  /// regular file the caller names is compressed as its name's ending says.
  Compression compression = Compression::None;
  /// Threads for forming, compressing and writing; 1 keeps everything on the caller's thread.
  unsigned threads = 1;
  /// When set, answers whether a path names a file that no output, and no part kept after a
  /// failure, may replace.
  std::function<bool(const std::string& path)> is_protected;
};

/// The compression a file name asks for by its ending: ".gz" gzip, ".zst" zstd, any other none.
Compression compression_of(std::string_view path);
/// The ending of a file compressed with `compression` (".gz", ".zst"; empty for none).
std::string_view compression_suffix(Compression compression);

/// The last stage of an output file: takes the file's bytes in order and puts them, compressed or
/// not, into an open file descriptor. Used from one thread at a time. Failures throw
/// std::system_error whose message names the file ("cannot write out.csv.zst: No space left on
/// device"); after a failure only abandon() and destruction are left.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  /// Takes all `size` bytes at `data`.
  virtual void write(const char* data, std::size_t size) = 0;
  /// Completes the file: a compressed stream is given its end, everything reaches the descriptor.
  /// Nothing may be written afterwards.
  virtual void finish() = 0;
  /// Ends without completing: what was written reaches the descriptor as far as it can, but a
  /// compressed stream is left without its end, so that every reader reports it as cut short
  /// instead of taking it for the whole table. Never throws.
  virtual void abandon() noexcept = 0;
};

/// A sink into `fd`, which stays open and owned by the caller; `name` is the file's name in
/// messages. `workers` is how many threads of its own the gzip compressor may start (0
/// compresses on the caller's thread); zstd always compresses on the caller's thread. Throws
/// std::system_error naming the file when a compressor cannot be set up.
std::unique_ptr<ByteSink> make_byte_sink(int fd, std::string name, Compression compression,
                                         unsigned workers = 0);

}  // namespace tavrel
