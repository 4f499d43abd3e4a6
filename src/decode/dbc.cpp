#include "decode/dbc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>  // std::bad_alloc

#include "decode/decoder.h"

namespace tavrel {

// ---- ValueTable ---------------------------------------------------------------------------------

namespace {

bool entry_less(bool negative_a, std::uint64_t bits_a, bool negative_b, std::uint64_t bits_b) {
  return negative_a != negative_b ? negative_a : bits_a < bits_b;
}

}  // namespace

void ValueTable::set(std::int64_t key, std::string label) {
  set(key < 0, static_cast<std::uint64_t>(key), std::move(label));
}

void ValueTable::set(std::uint64_t key, std::string label) { set(false, key, std::move(label)); }

void ValueTable::set(bool negative, std::uint64_t bits, std::string label) {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{negative, bits, {}},
                                   [](const Entry& a, const Entry& b) {
                                     return entry_less(a.negative, a.bits, b.negative, b.bits);
                                   });
  if (it != entries_.end() && it->negative == negative && it->bits == bits) {
    it->label = std::move(label);
  } else {
    entries_.insert(it, Entry{negative, bits, std::move(label)});
  }
}

const std::string* ValueTable::find(bool negative, std::uint64_t bits) const noexcept {
  std::size_t lo = 0;
  std::size_t hi = entries_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (entry_less(entries_[mid].negative, entries_[mid].bits, negative, bits)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < entries_.size() && entries_[lo].negative == negative && entries_[lo].bits == bits) {
    return &entries_[lo].label;
  }
  return nullptr;
}

const std::string* ValueTable::find(std::int64_t raw) const noexcept {
  return find(raw < 0, static_cast<std::uint64_t>(raw));
}

const std::string* ValueTable::find(std::uint64_t raw) const noexcept { return find(false, raw); }

// ---- Database -----------------------------------------------------------------------------------

const Message* Database::find(std::uint32_t can_id) const {
  // The identifier is compared whole: a logged frame id carries no flag bits, and the DBC's
  // extended flag is already cleared from each message's frame_id.
  const auto it = index_.find(can_id);
  return it == index_.end() ? nullptr : &messages_[it->second];
}

std::size_t Database::signal_count() const {
  std::size_t count = 0;
  for (const Message& m : messages_) count += m.signals.size();
  return count;
}

Database DbcBuilder::build(std::vector<Message> messages) {
  Database db;
  db.messages_ = std::move(messages);
  db.index_.reserve(db.messages_.size());
  for (std::size_t i = 0; i < db.messages_.size(); ++i) {
    plan_message(db.messages_[i]);
    db.index_[db.messages_[i].frame_id] = i;  // a later message with the same identifier wins
  }
  return db;
}

// ---- Loading ------------------------------------------------------------------------------------

namespace {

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

[[noreturn]] void fail(const std::string& path, const char* what, const std::string& why) {
  throw DbcError(path + ": " + what + ": " + why);
}

std::string read_text(const std::string& path) {
  int fd_value;
  do {
    fd_value = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_value < 0 && errno == EINTR);
  if (fd_value < 0) fail(path, "cannot open", std::strerror(errno));
  const FileDescriptor fd(fd_value);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(path, "cannot open", std::strerror(errno));
  if (S_ISDIR(info.st_mode)) fail(path, "cannot open", "is a directory");

  std::string text;
  try {
    text.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 65536);
    std::size_t used = 0;
    for (;;) {
      if (used == text.size()) text.resize(text.size() * 2);
      const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(path, "cannot read", std::strerror(errno));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    text.resize(used);
  } catch (const std::bad_alloc&) {
    fail(path, "cannot read", "out of memory");
  }
  return text;
}

}  // namespace

Database load_dbc(const std::string& path) { return parse_dbc(read_text(path), path); }

}  // namespace tavrel
