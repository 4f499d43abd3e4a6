#pragma once

// The CSV layer: the one place where cells become bytes. The buffered file writer, the row
// builder that owns separators, CR LF row ends and RFC 4180 quoting (csv_row.h), the formatters of
// value, Timestamp and DateTime cells (value_cell.h, cells.h, local_time.h, time_columns.h).
// Nothing here knows about frames, databases or decoding.

#include <cstddef>
#include <memory>
#include <string>

#include "csv/cells.h"
#include "csv/output_file.h"

namespace tavrel {

class CsvRow;

/// Buffered output to one CSV file. Rows are formed straight into its buffer by CsvRow; the writer
/// sends the buffer to the file when it is full and at close(). The file is written aside and put
/// in place by close() (see OutputFile). Every write and the final close are checked; a failure
/// throws std::system_error whose message names the file and where the part written is kept.
class CsvWriter {
 public:
  /// Bytes collected before they go to the file in one write (a row longer than this gets a
  /// buffer of its own size).
  static constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 16;

  /// Opens the output `path`. Throws std::system_error naming the file when it cannot.
  explicit CsvWriter(const std::string& path);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  /// Without close() (a failure is on its way): writes the rows ended so far, and they are kept as
  /// NAME.partial; a failure there is lost, so call close().
  ~CsvWriter();

  /// Writes what is buffered, closes the file and puts it in place; throws if any of it fails.
  void close();
  const std::string& path() const { return path_; }

 private:
  friend class CsvRow;

  /// Sends the buffer up to `formed_end` to the file and returns the buffer's start, with room for
  /// at least `size` bytes from there.
  char* make_room(const char* formed_end, std::size_t size);
  char* position() { return buffer_.get() + used_; }
  char* limit() { return buffer_.get() + capacity_; }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
  void flush_buffer();
  /// Gives up the incomplete file (kept as NAME.partial) and throws for `error`.
  [[noreturn]] void fail_write(int error);

  std::string path_;
  OutputFile file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = BUFFER_SIZE;
  std::size_t used_ = 0;
  TimestampFormatter timestamps_;  // the Timestamp cells of this file, in time order mostly
};

}  // namespace tavrel
