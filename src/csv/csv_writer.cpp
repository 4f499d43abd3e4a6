#include "csv/csv_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>  // std::system_error

namespace tavrel {

CsvWriter::CsvWriter(const std::string& path, unsigned threads) : path_(path) {
  do {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_);
  try {
    const bool background = threads > 1;
    pipeline_ = std::make_unique<OutputPipeline>(
        make_byte_sink(fd_, path_, compression_of(path_), background ? threads : 0), BUFFER_SIZE, background);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  buffer_ = pipeline_->block();
}

CsvWriter::~CsvWriter() {
  if (fd_ < 0) return;
  // Last resort when close() was not reached (an exception is on its way): keep the rows written
  // so far, but there is nobody left to tell about a failure.
  try {
    if (buffer_ == long_row_.get()) push_long_row();
  } catch (...) {
  }
  pipeline_->abandon(buffer_ == long_row_.get() ? 0 : used_);
  ::close(fd_);
}

void CsvWriter::discard() noexcept {
  pipeline_->abandon();
  used_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CsvWriter::push_long_row() {
  // The pipeline's block is empty: the buffer was handed on before the long row began.
  const char* data = long_row_.get();
  std::size_t size = used_;
  used_ = 0;
  while (size > 0) {
    const std::size_t piece = std::min(size, pipeline_->block_size());
    std::memcpy(pipeline_->block(), data, piece);
    pipeline_->push(piece);
    data += piece;
    size -= piece;
  }
  buffer_ = pipeline_->block();
  capacity_ = pipeline_->block_size();
  long_row_.reset();
}

void CsvWriter::flush_buffer() {
  try {
    if (buffer_ == long_row_.get()) {
      push_long_row();
    } else if (used_ > 0) {
      pipeline_->push(used_);
      used_ = 0;
      buffer_ = pipeline_->block();
    }
  } catch (...) {
    discard();
    throw;
  }
}

char* CsvWriter::make_room(const char* formed_end, std::size_t size) {
  commit(formed_end);
  flush_buffer();
  if (size > capacity_) {
    // A row longer than a block (labels or names of tens of kilobytes): a buffer of its size.
    long_row_ = std::make_unique_for_overwrite<char[]>(size);
    buffer_ = long_row_.get();
    capacity_ = size;
  }
  return buffer_;
}

void CsvWriter::close() {
  if (fd_ < 0) return;
  try {
    if (buffer_ == long_row_.get()) push_long_row();
    pipeline_->close(used_);
  } catch (...) {
    discard();
    throw;
  }
  used_ = 0;
  const int fd = fd_;
  fd_ = -1;
  // No retry on EINTR: Linux releases the descriptor whatever close() returns. A failure here is a
  // delayed write error (network file systems, quotas), so it is reported as one.
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
}

}  // namespace tavrel
