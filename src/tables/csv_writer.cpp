#include "tables/csv_writer.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
CsvWriter::CsvWriter(const std::string& path) : path_(path) { throw std::logic_error("not implemented"); }
CsvWriter::~CsvWriter() = default;
void CsvWriter::text(std::string_view) {}
void CsvWriter::plain(std::string_view) {}
void CsvWriter::integer(std::int64_t) {}
void CsvWriter::unsigned_integer(std::uint64_t) {}
void CsvWriter::real(double) {}
void CsvWriter::empty() {}
void CsvWriter::empty_cells(std::size_t) {}
void CsvWriter::end_row() {}
void CsvWriter::close() {}
}  // namespace tavrel
