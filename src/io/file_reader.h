#pragma once

// The process's own input and output below the formats: reading whole files, huge-page advice for
// large buffers (huge_pages.h), and counting a long stage's progress for a sink (progress.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

/// The path that stands for standard input.
inline constexpr std::string_view STANDARD_INPUT = "-";

/// An input file opened for reading from start to end (standard input for STANDARD_INPUT), or
/// several read one after another as if they were one file. Every failure throws
/// std::system_error carrying the cause and "cannot read <path>", naming the part that failed.
class FileReader {
 public:
  /// Opens `path`; a directory is refused (EISDIR).
  explicit FileReader(const std::string& path);
  /// Opens every one of `paths` (at least one), to be read in that order as one file: their
  /// bytes concatenated.
  explicit FileReader(std::span<const std::string> paths);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  /// Size of a regular file when it was opened (of all parts, when all are regular files); 0 for
  /// pipes and devices, whose size is unknown.
  std::size_t size_hint() const { return size_hint_; }
  /// Reads the next bytes into `buffer`, as many as are there up to its size; 0 at the end.
  std::size_t read(std::span<std::uint8_t> buffer);

 private:
  [[noreturn]] void fail(int error) const;
  /// Opens part `path_` into fd_ and returns its size, 0 when unknown.
  std::size_t open_part();

  std::string path_;  // of the part being read
  int fd_ = -1;
  std::size_t size_hint_ = 0;
  std::vector<std::string> later_parts_;  // in reverse order: the next one at the back
  std::vector<int> later_fds_;            // opened with the first, in the same order
};

/// The whole file at `path`, read before anything is parsed. Regular files are read into a buffer of
/// their size; anything else (a pipe, a device) grows the buffer until the end of its data. Throws
/// std::system_error carrying the cause and "cannot read <path>".
std::vector<std::uint8_t> read_whole_file(const std::string& path);

}  // namespace tavrel
