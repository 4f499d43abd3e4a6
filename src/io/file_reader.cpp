#include "io/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>           // std::bad_alloc
#include <system_error>  // std::system_error

namespace tavrel {

FileReader::FileReader(const std::string& path) : path_(path) { size_hint_ = open_part(); }

FileReader::FileReader(std::span<const std::string> paths) : path_(paths.front()) {
  // Every part is opened at once, so that one that cannot be read stops the reading before it
  // starts; the size is known only when every part's is.
  std::size_t total = open_part();
  bool known = total > 0 || paths.size() == 1;
  const int first = fd_;
  try {
    for (std::size_t i = paths.size() - 1; i > 0; --i) {
      path_ = paths[i];
      const std::size_t size = open_part();
      later_parts_.push_back(path_);
      later_fds_.push_back(fd_);
      fd_ = -1;
      total += size;
      known = known && size > 0;
    }
  } catch (...) {
    // No destructor runs for a reader that was never made: the parts opened so far close here.
    if (fd_ >= 0) ::close(fd_);
    ::close(first);
    for (const int fd : later_fds_) ::close(fd);
    throw;
  }
  path_ = paths.front();
  fd_ = first;
  size_hint_ = known ? total : 0;
}

std::size_t FileReader::open_part() {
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
  return S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
  for (const int fd : later_fds_) ::close(fd);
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
    if (n == 0) {
      if (later_fds_.empty()) break;
      // The end of a part: the next one goes on where it stopped.
      ::close(fd_);
      fd_ = later_fds_.back();
      path_ = later_parts_.back();
      later_fds_.pop_back();
      later_parts_.pop_back();
      continue;
    }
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
