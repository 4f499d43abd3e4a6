#pragma once

// The output layer: how bytes become a file, safely. OutputFile writes aside and renames into
// place (a failed file kept as NAME.partial, temporary files listed for signal handlers);
// OutputPipeline hands the writer's blocks to a thread of their own; the sinks put them into the
// file plain (plain_sink.h), gzip (gzip_sink.h) or zstd (zstd_sink.h) compressed, as the
// compression choice says (compression.h); write_fully.h writes all bytes or says why not.

#include <string>
#include <system_error>  // std::system_error

namespace tavrel {

/// One output file being written, so that a file at its name is only ever whole. A regular file
/// (or a name where nothing is yet) is written aside, to a temporary file in the same directory,
/// and renamed into place by commit(): the file from an earlier run stays intact until then, two
/// runs writing one name never mix their bytes, and an interrupted run leaves no cut file at the
/// name. What a failed write produced is kept as NAME.partial. Anything else (/dev/null,
/// /dev/stdout, a FIFO, a terminal, a symbolic link) is written directly.
///
/// While a temporary file exists it is listed for remove_temporary_files(), which a handler of
/// SIGINT or SIGTERM calls.
class OutputFile {
 public:
  /// Opens the output for `path`. Throws std::system_error "cannot create PATH" when it cannot.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Without commit() (a failure is on its way) the output is abandoned as by abandon().
  ~OutputFile();

  /// The descriptor to write to; -1 once closed.
  int fd() const { return fd_; }
  /// The path as given.
  const std::string& path() const { return path_; }
  /// Whether the file is written aside and renamed into place.
  bool aside() const { return !temporary_.empty(); }

  /// Closes the file and renames it into place. Throws std::system_error "cannot write PATH" when
  /// either fails; what was written is then kept as by abandon() and the message names it.
  void commit();
  /// Gives up the output after a failure: closes it and keeps what was written aside as
  /// NAME.partial (replacing an older one). Returns a text for failure messages, "the part
  /// written is kept as NAME.partial", or "" when the file was written directly.
  std::string abandon() noexcept;

 private:
  std::string path_;
  std::string temporary_;  // empty when written directly
  int fd_ = -1;
  bool done_ = false;  // committed or abandoned
};

/// Throws the failure of a write to `path` with `error` (an errno value): a std::system_error whose
/// message reads "cannot write PATH: REASON", followed by " (KEPT)" when `kept` (from abandon()) is
/// not empty.
[[noreturn]] void throw_write_error(int error, const std::string& path, const std::string& kept);

/// Removes every temporary file of the open outputs. Async-signal-safe: for signal handlers.
void remove_temporary_files() noexcept;

}  // namespace tavrel
