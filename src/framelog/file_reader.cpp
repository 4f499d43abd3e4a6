#include "framelog/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>  // std::bad_alloc
#include <system_error>  // std::system_error

namespace tavrel {

namespace {

/// Closes the descriptor on every way out of read_whole_file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void throw_read_error(int error, const std::string& path) {
  throw std::system_error(error, std::generic_category(), "cannot read " + path);
}

}  // namespace

std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  int fd_value;
  do {
    fd_value = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_value < 0 && errno == EINTR);
  if (fd_value < 0) throw_read_error(errno, path);
  const FileDescriptor fd(fd_value);

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_read_error(errno, path);
  if (S_ISDIR(info.st_mode)) throw_read_error(EISDIR, path);

  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  try {
    bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 65536);
    for (;;) {
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_read_error(errno, path);
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      // A regular file ends at its size; one more read would only confirm it.
      if (S_ISREG(info.st_mode) && used == static_cast<std::size_t>(info.st_size)) break;
    }
  } catch (const std::bad_alloc&) {
    throw std::system_error(ENOMEM, std::generic_category(),
                            "cannot read " + path + " (" + std::to_string(info.st_size) + " bytes)");
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace tavrel
