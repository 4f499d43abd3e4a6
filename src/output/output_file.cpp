#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrel {

namespace {

constexpr std::size_t MAX_NAME = 255;  // bytes of a file name on every common Linux file system

// The temporary files of open outputs, for remove_temporary_files() in a signal handler: fixed
// slots with lock-free flags, as a handler may neither allocate nor lock. A slot's path is written
// before its flag is set and the flag cleared before the slot is reused.
struct TemporarySlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
static_assert(std::atomic<bool>::is_always_lock_free);
constexpr int SLOTS = 8;  // outputs open at once; the program writes one at a time
TemporarySlot temporary_slots[SLOTS];

void list_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return;  // such a path could not have been created
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.used.load(std::memory_order_acquire)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return;
  }
}

void unlist_temporary(const std::string& path) noexcept {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.used.load(std::memory_order_acquire) && path == slot.path) {
      slot.used.store(false, std::memory_order_release);
      return;
    }
  }
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);  // with its slash
}

// `name` cut (never inside a UTF-8 character) so that `suffix` fits after it in one file name.
std::string fitted(const std::string& path, const std::string& suffix) {
  const std::string dir = directory_of(path);
  std::string name = path.substr(dir.size());
  if (name.size() + suffix.size() > MAX_NAME) {
    std::size_t cut = MAX_NAME - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return dir + name + suffix;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

namespace {

// A std::system_error with a message of its own, for a note after the reason.
class NotedSystemError : public std::system_error {
 public:
  NotedSystemError(int error, std::string message)
      : std::system_error(error, std::generic_category()), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace

void throw_write_error(int error, const std::string& path, const std::string& kept) {
  if (kept.empty()) throw std::system_error(error, std::generic_category(), "cannot write " + path);
  throw NotedSystemError(
      error, "cannot write " + path + ": " + std::generic_category().message(error) + " (" + kept + ")");
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  // Only a regular file itself, or a name where nothing is yet, is written aside. A symbolic link
  // is written through as it always was: /dev/stdout, /dev/fd/N and /proc/self/fd/N are links to
  // files that the process has open (standard output redirected to a file, say), which a rename
  // would take away from under it.
  struct stat info {};
  bool write_aside = false;
  bool replaces = false;  // a file stands at the name
  if (::lstat(path_.c_str(), &info) == 0) {
    // A file we may not write stays protected: the open below fails as it always did, where a
    // rename would replace it.
    replaces = S_ISREG(info.st_mode) && ::access(path_.c_str(), W_OK) == 0;
    write_aside = replaces;
  } else {
    write_aside = errno == ENOENT;
  }

  if (write_aside) {
    // A fresh name beside the target: the process id tells concurrent runs apart, the counter this
    // run's files, and O_EXCL anything left over from another.
    static unsigned counter = 0;
    for (;;) {
      temporary_ = fitted(path_, "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp");
      // Listed before it exists: a signal right after the file is made must find it.
      list_temporary(temporary_);
      fd_ = open_retrying(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) break;
      const int error = errno;
      unlist_temporary(temporary_);
      if (error != EEXIST) {
        errno = error;
        break;
      }
    }
    if (fd_ >= 0) {
      if (replaces) (void)::fchmod(fd_, info.st_mode & 07777);  // the old file's permissions
      return;
    }
    const int error = errno;
    temporary_.clear();
    // No room for a second file in that directory (read-only, say): a file that stands there is
    // written in place, as it may be.
    if (!replaces) throw std::system_error(error, std::generic_category(), "cannot create " + path_);
  }
  // Anything else (a device, a FIFO, a path that cannot be looked at) is opened directly, and the
  // open reports the real cause of any failure.
  fd_ = open_retrying(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_);
}

OutputFile::~OutputFile() { (void)abandon(); }

void OutputFile::commit() {
  if (done_) return;
  const int fd = fd_;
  fd_ = -1;
  // No retry on EINTR: Linux releases the descriptor whatever close() returns. A failure here is a
  // delayed write error (network file systems, quotas), so it is reported as one.
  int error = ::close(fd) == 0 ? 0 : errno;
  if (error == 0 && aside() && ::rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) throw_write_error(error, path_, abandon());
  done_ = true;
  if (aside()) unlist_temporary(temporary_);
}

std::string OutputFile::abandon() noexcept {
  if (done_) return "";
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!aside()) return "";
  std::string kept;
  try {
    const std::string partial = fitted(path_, ".partial");
    // Should even that fail, the bytes stay under the temporary name rather than be lost.
    kept = "the part written is kept as " +
           (::rename(temporary_.c_str(), partial.c_str()) == 0 ? partial : temporary_);
  } catch (...) {  // no memory for the name: the temporary file stays as it is
  }
  unlist_temporary(temporary_);
  return kept;
}

void remove_temporary_files() noexcept {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
}

}  // namespace tavrel
