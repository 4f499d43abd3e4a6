#include "output/compressed_output.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "output/write_fully.h"

namespace tavrel {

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

}  // namespace tavrel
