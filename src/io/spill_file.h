#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavrel {

/// A temporary file without a name, for data a conversion sets aside on disk rather than in memory.
/// It is made in TMPDIR (else /tmp), or in `fallback_dir` when that fails, and is unnamed from the
/// start (O_TMPFILE, or unlinked as soon as it is made): the system removes it when it is closed,
/// however the process ends, SIGKILL included, so no name is ever left behind.
class SpillFile {
 public:
  /// Throws std::system_error naming the folders tried when no such file can be made.
  explicit SpillFile(const std::string& fallback_dir = {});
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  /// Appends `bytes` and returns the offset where they begin. Throws std::system_error on a write
  /// failure (a full disk, say), naming the folder.
  std::uint64_t append(std::span<const std::uint8_t> bytes);
  /// Reads `bytes.size()` bytes from `offset`, all of which were appended before.
  void read(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
  std::uint64_t size() const { return size_; }

 private:
  [[noreturn]] void fail(int error, const char* what) const;

  std::string dir_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tavrel
