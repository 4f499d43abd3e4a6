#include "tables/csv_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>  // std::system_error

#include "tables/cells.h"

namespace tavrel {

namespace {

bool needs_quoting(std::string_view cell) {
  for (const char c : cell) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

char* put_text_cell(char* out, std::string_view text) {
  if (!needs_quoting(text)) return std::copy(text.begin(), text.end(), out);
  *out++ = '"';
  for (const char c : text) {
    *out++ = c;
    if (c == '"') *out++ = '"';
  }
  *out++ = '"';
  return out;
}

std::string text_cell(std::string_view text) {
  std::string cell(max_text_cell_size(text), '\0');
  cell.resize(static_cast<std::size_t>(put_text_cell(cell.data(), text) - cell.data()));
  return cell;
}

CsvWriter::CsvWriter(const std::string& path, unsigned threads) : path_(path) {
  do {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_);
  try {
    const bool background = threads > 1;
    pipeline_ = std::make_unique<OutputPipeline>(
        make_byte_sink(fd_, path_, compression_of(path_), background ? threads - 1 : 0), BUFFER_SIZE, background);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  buffer_ = pipeline_->block();
}

CsvWriter::~CsvWriter() {
  if (fd_ < 0) return;
  // Last resort when close() was not reached (an exception is on its way): keep the rows written
  // so far, but there is nobody left to tell about a failure.
  pipeline_->abandon(used_);
  ::close(fd_);
}

void CsvWriter::discard() noexcept {
  pipeline_->abandon();
  used_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CsvWriter::flush_buffer() {
  if (used_ == 0) return;
  try {
    pipeline_->push(used_);
  } catch (...) {
    discard();
    throw;
  }
  buffer_ = pipeline_->block();
  used_ = 0;
}

void CsvWriter::reserve(std::size_t bytes) {
  if (BUFFER_SIZE - used_ < bytes) flush_buffer();
}

void CsvWriter::append(const char* data, std::size_t size) {
  // Whatever its size, everything goes through the blocks: they are all the sink ever sees.
  while (BUFFER_SIZE - used_ < size) {
    const std::size_t room = BUFFER_SIZE - used_;
    std::memcpy(buffer_ + used_, data, room);
    used_ = BUFFER_SIZE;
    data += room;
    size -= room;
    flush_buffer();
  }
  std::memcpy(buffer_ + used_, data, size);
  used_ += size;
}

void CsvWriter::begin_cell() {
  if (row_started_) {
    reserve(1);
    buffer_[used_++] = ',';
  }
  row_started_ = true;
}

void CsvWriter::text(std::string_view cell) {
  if (!needs_quoting(cell)) {
    plain(cell);
    return;
  }
  begin_cell();
  append("\"", 1);
  // Copy up to and including each inner quote, then add its double.
  std::size_t start = 0;
  for (std::size_t quote = cell.find('"'); quote != std::string_view::npos; quote = cell.find('"', start)) {
    append(cell.data() + start, quote + 1 - start);
    append("\"", 1);
    start = quote + 1;
  }
  append(cell.data() + start, cell.size() - start);
  append("\"", 1);
}

void CsvWriter::plain(std::string_view cell) {
  begin_cell();
  append(cell.data(), cell.size());
}

void CsvWriter::integer(std::int64_t value) {
  begin_cell();
  reserve(20);  // "-9223372036854775808"
  char* out = buffer_ + used_;
  used_ += static_cast<std::size_t>(std::to_chars(out, out + 20, value).ptr - out);
}

void CsvWriter::unsigned_integer(std::uint64_t value) {
  begin_cell();
  reserve(20);  // "18446744073709551615"
  char* out = buffer_ + used_;
  used_ += static_cast<std::size_t>(std::to_chars(out, out + 20, value).ptr - out);
}

void CsvWriter::real(double value) {
  begin_cell();
  reserve(MAX_CELL_CHARS);
  used_ += format_real(buffer_ + used_, value);
}

void CsvWriter::timestamp(std::uint64_t timestamp_us) {
  begin_cell();
  reserve(MAX_CELL_CHARS);
  used_ += timestamps_.format(buffer_ + used_, timestamp_us);
}

void CsvWriter::empty() { begin_cell(); }

void CsvWriter::empty_cells(std::size_t count) {
  if (count == 0) return;
  // Each empty cell is just its separator (the first cell of a row has none). Wide rows are mostly
  // runs of thousands of them, so they go in as blocks.
  std::size_t commas = row_started_ ? count : count - 1;
  row_started_ = true;
  while (commas > 0) {
    if (used_ == BUFFER_SIZE) flush_buffer();
    const std::size_t n = std::min(commas, BUFFER_SIZE - used_);
    std::memset(buffer_ + used_, ',', n);
    used_ += n;
    commas -= n;
  }
}

void CsvWriter::end_row() {
  reserve(2);
  buffer_[used_++] = '\r';
  buffer_[used_++] = '\n';
  row_started_ = false;
}

char* CsvWriter::form(std::size_t size) {
  reserve(size);
  return buffer_ + used_;
}

void CsvWriter::end_formed_row(const char* end) {
  used_ = static_cast<std::size_t>(end - buffer_);
  row_started_ = false;
}

void CsvWriter::end_formed_cells(const char* end) {
  used_ = static_cast<std::size_t>(end - buffer_);
  row_started_ = true;
}

void CsvWriter::close() {
  if (fd_ < 0) return;
  try {
    pipeline_->close(used_);
  } catch (...) {
    discard();
    throw;
  }
  used_ = 0;
  const int fd = fd_;
  fd_ = -1;
  // No retry on EINTR: Linux releases the descriptor whatever close() returns. A failure here is a
  // delayed write error (network file systems, quotas), so it is reported as one.
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
}

}  // namespace tavrel
