#include "dbc/dbc.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "io/file_reader.h"

namespace tavrel {

// ---- ValueTable ---------------------------------------------------------------------------------

namespace {

template <typename K>
bool key_less(const K& a, const K& b) {
  return a.negative != b.negative ? a.negative : a.bits < b.bits;
}

}  // namespace

ValueTable::ValueTable(std::vector<Entry> entries) {
  // Stable, so that of equal keys the last given comes last and is the one kept.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return key_less(a.key, b.key); });
  keys_.reserve(entries.size());
  labels_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Key& key = entries[i].key;
    if (i + 1 < entries.size() && !key_less(key, entries[i + 1].key)) continue;  // a later label follows
    keys_.push_back(key);
    labels_.push_back(std::move(entries[i].label));
  }
  update_dense();
}

void ValueTable::update_dense() {
  // Unique and sorted, so a first key 0 and a last key size() - 1, both not negative, mean all
  // keys in between are there.
  dense_ = !keys_.empty() && !keys_.front().negative && keys_.front().bits == 0 && !keys_.back().negative &&
           keys_.back().bits == keys_.size() - 1;
}

const std::string* ValueTable::find(Key key) const noexcept {
  if (dense_) return !key.negative && key.bits < labels_.size() ? &labels_[key.bits] : nullptr;
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key, key_less<Key>);
  if (it == keys_.end() || it->negative != key.negative || it->bits != key.bits) return nullptr;
  return &labels_[static_cast<std::size_t>(it - keys_.begin())];
}

const std::string* ValueTable::find(std::int64_t raw) const noexcept { return find(Key(raw)); }

const std::string* ValueTable::find(std::uint64_t raw) const noexcept { return find(Key(raw)); }

// ---- Database -----------------------------------------------------------------------------------

std::size_t Database::signal_count() const {
  std::size_t count = 0;
  for (const Message& m : messages_) count += m.signals.size();
  return count;
}

Database DbcBuilder::build(std::vector<Message> messages, std::vector<std::string> warnings) {
  Database db;
  db.messages_ = std::move(messages);
  db.warnings_ = std::move(warnings);
  return db;
}

// ---- Loading ------------------------------------------------------------------------------------

Database load_dbc(const std::string& path, const DbcReadOptions& options) {
  // A device is no database and may never end (/dev/zero, /dev/urandom): it is not read. A pipe is
  // (-d <(zcat car.dbc.gz)).
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 &&
      (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode))) {
    throw DbcError(path + ": cannot open: not a regular file");
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_whole_file(path);
  } catch (const std::system_error& e) {
    const std::string why =
        e.code() == std::errc::is_a_directory ? std::string("is a directory") : e.code().message();
    throw DbcError(path + ": cannot open: " + why);
  }
  return parse_dbc(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path,
                   options);
}

}  // namespace tavrel
