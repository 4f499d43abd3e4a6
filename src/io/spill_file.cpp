#include "io/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tavrel {

namespace {

int open_unnamed(const std::string& dir) {
  int fd = -1;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string name = dir + "/tavrel2csv-spill.XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

SpillFile::SpillFile(const std::string& fallback_dir) {
  std::vector<std::string> dirs;
  const char* tmpdir = std::getenv("TMPDIR");
  dirs.emplace_back(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  if (!fallback_dir.empty()) dirs.push_back(fallback_dir);
  int error = 0;
  for (const std::string& dir : dirs) {
    fd_ = open_unnamed(dir);
    if (fd_ >= 0) {
      dir_ = dir;
      return;
    }
    error = errno;
  }
  std::string tried;
  for (const std::string& dir : dirs) tried += (tried.empty() ? "" : " or ") + dir;
  throw std::system_error(error, std::generic_category(), "cannot make a temporary file in " + tried);
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SpillFile::fail(int error, const char* what) const {
  throw std::system_error(error, std::generic_category(),
                          std::string("cannot ") + what + " a temporary file in " + dir_);
}

std::uint64_t SpillFile::append(std::span<const std::uint8_t> bytes) {
  const std::uint64_t offset = size_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write");
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return offset;
}

void SpillFile::read(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "read");
    }
    if (n == 0) fail(EIO, "read");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tavrel
