#pragma once

#include <iosfwd>
#include <string>

#include "decode/decoded_data.h"
#include "tables/table_layout.h"

namespace tavrel {

/// Writes the wide table of `decoded_data` to `output_path` and prints its report lines. `layout`
/// asks for held values, a raster or units in the header.
/// Throws on any write failure, naming the file; rows already written stay.
void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 std::ostream& report, const TableLayout& layout);
/// The plain wide table: a row per distinct frame time, values only where frames are.
inline void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                        std::ostream& report) {
  to_wide_csv(decoded_data, output_path, datetime_format, report, TableLayout{});
}

}  // namespace tavrel
