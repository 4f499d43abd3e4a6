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
    return max_text_cell_size(**label);
  }
  return MAX_CELL_CHARS;
}

char* put_value_cell(char* out, const DecodedValue& value) {
  return std::visit(
      [out](const auto& v) -> char* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return out;
        } else if constexpr (std::is_same_v<T, double>) {
          return out + format_real(out, v);
        } else if constexpr (std::is_same_v<T, const std::string*>) {
          return v != nullptr ? put_text_cell(out, *v) : out;
        } else {
          return std::to_chars(out, out + MAX_CELL_CHARS, v).ptr;
        }
      },
      value);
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
          char text[24];
          return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
        }
      },
      value);
}

}  // namespace tavrel
