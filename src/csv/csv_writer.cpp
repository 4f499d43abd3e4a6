#include "csv/csv_writer.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>  // std::system_error

namespace tavrel {

namespace {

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

}  // namespace

CsvWriter::CsvWriter(const std::string& path)
    : path_(path), file_(path), buffer_(std::make_unique_for_overwrite<char[]>(BUFFER_SIZE)) {}

CsvWriter::~CsvWriter() {
  if (file_.fd() < 0) return;
  // Last resort when close() was not reached (an exception is on its way): the rows written so far
  // are kept with the part of the file written before (see OutputFile::abandon), but there is
  // nobody left to tell about a failure.
  (void)write_fully(file_.fd(), buffer_.get(), used_);
}

void CsvWriter::flush_buffer() {
  if (used_ == 0) return;
  const int error = write_fully(file_.fd(), buffer_.get(), used_);
  used_ = 0;
  if (error != 0) fail_write(error);
}

void CsvWriter::fail_write(int error) { throw_write_error(error, path_, file_.abandon()); }

char* CsvWriter::make_room(const char* formed_end, std::size_t size) {
  commit(formed_end);
  flush_buffer();
  if (size > capacity_) {
    // A row longer than the buffer (labels or names of tens of kilobytes): a buffer of its size.
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    capacity_ = size;
  }
  return buffer_.get();
}

void CsvWriter::close() {
  if (file_.fd() < 0) return;
  flush_buffer();
  file_.commit();
}

}  // namespace tavrel
