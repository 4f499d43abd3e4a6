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

/// An input file opened for reading from start to end (standard input for STANDARD_INPUT). Every failure
/// throws std::system_error carrying the cause and "cannot read <path>".
class FileReader {
 public:
  /// Opens `path`; a directory is refused (EISDIR).
  explicit FileReader(const std::string& path);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  /// Size of a regular file when it was opened; 0 for pipes and devices, whose size is unknown.
  std::size_t size_hint() const { return size_hint_; }
  /// Reads the next bytes into `buffer`, as many as are there up to its size; 0 at the end.
  std::size_t read(std::span<std::uint8_t> buffer);

 private:
  [[noreturn]] void fail(int error) const;

  std::string path_;
  int fd_ = -1;
  std::size_t size_hint_ = 0;
};

/// The whole file at `path`, read before anything is parsed. Regular files are read into a buffer of
/// their size; anything else (a pipe, a device) grows the buffer until the end of its data. Throws
/// std::system_error carrying the cause and "cannot read <path>".
std::vector<std::uint8_t> read_whole_file(const std::string& path);

}  // namespace tavrel
