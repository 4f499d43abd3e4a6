/*
 * Scans a text cell once, then either copies it unchanged or wraps it in quotes.
 */
#include "csv/csv_row.h"

#include <algorithm>

namespace tavrel {

char* put_text_cell(char* out, std::string_view text) {
  const bool quoted = std::any_of(text.begin(), text.end(),
                                  [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
  if (!quoted) return std::copy(text.begin(), text.end(), out);
  *out++ = '"';
  for (const char c : text) {
    *out++ = c;
    // Doubling keeps an inner quote from ending the cell: a"b becomes "a""b".
    if (c == '"') *out++ = '"';
  }
  *out++ = '"';
  return out;
}

}  // namespace tavrel
