#include "io/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>           // std::bad_alloc
#include <system_error>  // std::system_error

namespace tavrel {

FileReader::FileReader(const std::string& path) : path_(path) {
  if (path_ == STANDARD_INPUT) {
    path_ = "standard input";
    fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);  // closing it leaves standard input open
  } else {
    do {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
  }
  if (fd_ < 0) fail(errno);

  struct stat info {};
  if (::fstat(fd_, &info) != 0) fail(errno);
  if (S_ISDIR(info.st_mode)) fail(EISDIR);
  if (S_ISREG(info.st_mode) && info.st_size > 0) size_hint_ = static_cast<std::size_t>(info.st_size);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

void FileReader::fail(int error) const {
  throw std::system_error(error, std::generic_category(), "cannot read " + path_);
}

std::size_t FileReader::read(std::span<std::uint8_t> buffer) {
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t n = ::read(fd_, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  FileReader file(path);
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  try {
    // One byte beyond the size, so a regular file ends in the first read.
    bytes.resize(file.size_hint() > 0 ? file.size_hint() + 1 : 65536);
    for (;;) {
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      const std::size_t n = file.read(std::span(bytes).subspan(used));
      used += n;
      if (used < bytes.size()) break;  // a short read: the end of the data
    }
  } catch (const std::bad_alloc&) {
    throw std::system_error(ENOMEM, std::generic_category(),
                            "cannot read " + path + " (" + std::to_string(file.size_hint()) + " bytes)");
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace tavrel
