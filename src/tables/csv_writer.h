#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "csv/output_pipeline.h"
#include "tables/cells.h"

namespace tavrel {

/// Longest CSV form of a text cell: quoted, and every character a quote that is doubled.
constexpr std::size_t max_text_cell_size(std::string_view text) { return 2 * text.size() + 2; }
/// Writes `text` at `out` as one CSV cell, quoted only when it holds ',', '"', CR or LF; returns the
/// end. `out` needs max_text_cell_size(text) bytes.
char* put_text_cell(char* out, std::string_view text);
/// The CSV form of a text cell, for texts written on many rows.
std::string text_cell(std::string_view text);

/// Buffered CSV output to one file: owns the separators, the CR LF row ends and RFC 4180 quoting,
/// so writers only say which cells a row has. A file whose name ends in ".gz" or ".zst" is written
/// compressed (gzip, zstd). Every write and the final close are checked; a failure throws
/// std::system_error whose message names the file.
class CsvWriter {
 public:
  /// Bytes collected before they go on to the file (or its compressor) in one block.
  static constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 16;

  /// Creates or truncates `path`. With `threads` above 1, compressing and writing run on other
  /// threads than forming rows (OutputPipeline), and zstd compresses on threads of its own; the
  /// file's bytes are the same for every count above 1, and its contents (the CSV once
  /// decompressed) for every count. Throws std::system_error naming the file when it cannot be
  /// created.
  explicit CsvWriter(const std::string& path, unsigned threads = 1);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  /// Writes what is buffered and closes quietly if close() was not called (so rows written before
  /// a failure stay in the file, a compressed stream without its end); a failure there is lost, so
  /// call close().
  ~CsvWriter();

  /// A text cell, quoted only when it holds ',', '"', CR or LF.
  void text(std::string_view cell);
  /// A cell the caller knows needs no quoting (numbers, hex, formatted times).
  void plain(std::string_view cell);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  /// A real number in the shortest round-trip form (see format_real in cells.h).
  void real(double value);
  /// A Timestamp cell (see format_timestamp in cells.h).
  void timestamp(std::uint64_t timestamp_us);
  void empty();
  /// `count` empty cells in a row.
  void empty_cells(std::size_t count);
  void end_row();

  /// For writers that form cells themselves: room for at least `size` bytes (at most BUFFER_SIZE)
  /// at the write position. Write the cells there with their separators (every cell but a row's
  /// first starts with ','), then pass the end of what was written to end_formed_row() when it
  /// closed the row with CR LF, or to end_formed_cells() when the row goes on.
  char* form(std::size_t size);
  void end_formed_row(const char* end);
  void end_formed_cells(const char* end);

  /// Writes what is buffered and closes the file; throws if any of it fails.
  void close();
  const std::string& path() const { return path_; }

 private:
  void begin_cell();
  void reserve(std::size_t bytes);
  void append(const char* data, std::size_t size);
  void flush_buffer();
  /// After a failure of the output: closes the incomplete file, so that the destructor does not
  /// try again.
  void discard() noexcept;

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<OutputPipeline> pipeline_;
  char* buffer_ = nullptr;  // the pipeline's block being filled, BUFFER_SIZE bytes
  std::size_t used_ = 0;
  bool row_started_ = false;
  TimestampFormatter timestamps_;
};

}  // namespace tavrel
