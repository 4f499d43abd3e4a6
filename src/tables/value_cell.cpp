/*
 * Turns decoded values into CSV cells by two routes that must give the same text.
 * write_frame_values sizes a row's cells first, then forms them in one stretch of the writer's
 * buffer; if they could exceed it, they go out singly through write_value.
 */
#include "tables/value_cell.h"

#include <charconv>
#include <type_traits>
#include <variant>

#include "tables/cells.h"

namespace tavrel {

void write_value(CsvWriter& out, const DecodedValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.empty();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.integer(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.unsigned_integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.real(v);
        } else {
          // Stops the build if DecodedValue gains a kind that no branch above handles.
          static_assert(std::is_same_v<T, const std::string*>);
          if (v != nullptr) {
            out.text(*v);
          } else {
            out.empty();
          }
        }
      },
      value);
}

std::size_t max_value_cell_size(const DecodedValue& value) {
  if (const auto* label = std::get_if<const std::string*>(&value); label != nullptr && *label != nullptr) {
    // A label's bound depends on its text, unlike a number's; a null label falls through to the
    // fixed bound.
    return max_text_cell_size(**label);
  }
  return MAX_CELL_CHARS;
}

char* put_value_cell(char* out, const DecodedValue& value) {
  // Tests in the order of how common the kinds are; a visit's jump table mispredicts more often
  // where the kind changes from column to column.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_chars(out, out + MAX_CELL_CHARS, *i).ptr;
  if (const auto* d = std::get_if<double>(&value)) return out + format_real(out, *d);
  if (const auto* label = std::get_if<const std::string*>(&value)) {
    // A null label adds no characters, which leaves an empty cell just as no value does.
    return *label != nullptr ? put_text_cell(out, **label) : out;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return std::to_chars(out, out + MAX_CELL_CHARS, *u).ptr;
  return out;  // no value
}

void write_frame_values(CsvWriter& out, std::span<const SignalSeries> signals, std::size_t frame) {
  std::size_t size = 0;
  // The 1 is the comma before each cell, so three numbers count as 3 * (1 + MAX_CELL_CHARS).
  for (const SignalSeries& signal : signals) size += 1 + max_value_cell_size(signal.values[frame]);
  if (size > CsvWriter::BUFFER_SIZE) {
    // Labels too long for the buffer: cell by cell.
    for (const SignalSeries& signal : signals) write_value(out, signal.values[frame]);
    return;
  }
  char* p = out.form(size);
  for (const SignalSeries& signal : signals) {
    *p++ = ',';
    p = put_value_cell(p, signal.values[frame]);
  }
  // The size was an upper bound; p marks where the cells really end.
  out.end_formed_cells(p);
}

std::string format_value(const DecodedValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, double>) {
          return format_real(v);
        } else if constexpr (std::is_same_v<T, const std::string*>) {
          return v != nullptr ? *v : std::string();
        } else {
          // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so
          // to_chars cannot run out of room.
          char text[24];
          return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
        }
      },
      value);
}

}  // namespace tavrel
