/*
 * Looks up value labels and messages, builds the identifier index, and reads a DBC file from disk.
 * load_dbc passes the whole text from read_text to parse_dbc. DbcBuilder::build takes over parsed
 * messages, plans each in place and indexes it, which Database::find relies on. Failures to open
 * or read the file leave as DbcError prefixed with its path.
 */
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

void ValueTable::set(std::int64_t key, std::string label) {
  set(Key{static_cast<std::uint64_t>(key), key < 0}, std::move(label));
}

void ValueTable::set(std::uint64_t key, std::string label) { set(Key{key, false}, std::move(label)); }

namespace {

// A template because Key is private to ValueTable, so a free function cannot name it.
template <typename K>
bool key_less(const K& a, const K& b) {
  // Negative keys sort first. Among them the two's complement bits already order by value: -2 ends
  // in FE and -1 in FF. The flag also keeps -1 apart from 2^64-1, which has the same bits.
  return a.negative != b.negative ? a.negative : a.bits < b.bits;
}

}  // namespace

void ValueTable::set(Key key, std::string label) {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key, key_less<Key>);
  // Taken before the insert below, which may reallocate keys_ and invalidate the iterator. The
  // same index goes to both vectors, so each label stays beside its key.
  const auto index = it - keys_.begin();
  if (it != keys_.end() && it->negative == key.negative && it->bits == key.bits) {
    labels_[static_cast<std::size_t>(index)] = std::move(label);
  } else {
    keys_.insert(it, key);
    labels_.insert(labels_.begin() + index, std::move(label));
  }
}

const std::string* ValueTable::find(Key key) const noexcept {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key, key_less<Key>);
  if (it == keys_.end() || it->negative != key.negative || it->bits != key.bits) return nullptr;
  return &labels_[static_cast<std::size_t>(it - keys_.begin())];
}

const std::string* ValueTable::find(std::int64_t raw) const noexcept {
  return find(Key{static_cast<std::uint64_t>(raw), raw < 0});
}

const std::string* ValueTable::find(std::uint64_t raw) const noexcept { return find(Key{raw, false}); }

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
    // The index holds positions, not pointers, so it stays right when the Database is copied or
    // moved. A message that loses its identifier here remains in messages().
    db.index_[db.messages_[i].frame_id] = i;  // a later message with the same identifier wins
  }
  return db;
}

// ---- Loading ------------------------------------------------------------------------------------

namespace {

// Owns the descriptor, so each throw in read_text still closes it; not copyable, so it is closed
// once.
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
  // Opening a directory read-only succeeds, so it has to be caught here.
  if (S_ISDIR(info.st_mode)) fail(path, "cannot open", "is a directory");

  std::string text;
  try {
    // The size is only a first guess: pipes and some special files report 0 and start with 64 KiB.
    text.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 65536);
    std::size_t used = 0;
    for (;;) {
      // Grow before reading: a read into zero bytes returns 0 and would pass for the end of the
      // file. A 100-byte file fills the buffer, which doubles to 200; the next read returns 0 and
      // the text is cut back to 100.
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
