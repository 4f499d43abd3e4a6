#pragma once

#include <iosfwd>
#include <string>

#include "decode/decoded_data.h"
#include "tables/table_layout.h"

namespace tavrel {

/// Writes the long table of `decoded_data` to `output_path` and prints its report lines; with
/// `layout.units`, a Unit column after the value (rows and their order do not depend on `layout`
/// otherwise). Throws on any write failure, naming the file; rows already written stay.
void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 std::ostream& report, const TableLayout& layout);
inline void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                        std::ostream& report) {
  to_long_csv(decoded_data, output_path, datetime_format, report, TableLayout{});
}

}  // namespace tavrel
