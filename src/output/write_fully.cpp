#include "output/write_fully.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>  // std::system_error

namespace tavrel {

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

void throw_write_error(int error, const std::string& name) {
  throw std::system_error(error, std::generic_category(), "cannot write " + name);
}

}  // namespace tavrel
