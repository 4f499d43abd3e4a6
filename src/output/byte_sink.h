#pragma once

#include <cstddef>

namespace tavrel {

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

}  // namespace tavrel
