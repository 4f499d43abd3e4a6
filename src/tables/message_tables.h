#pragma once

#include <iosfwd>
#include <string>

#include "decode/decoded_data.h"
#include "tables/table_layout.h"

namespace tavrel {

/// Creates `output_dir` (with parents) and writes one CSV per message into it, then prints the
/// report lines. `layout` asks for held values (a row per frame, each cell its signal's latest
/// value), a raster (rows at the multiples of its step through the message's frames) or units in
/// the header ("RPM [rpm]"). Throws on failure, naming the directory or file.
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    std::ostream& report, const TableLayout& layout);
inline void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                           std::ostream& report) {
  to_message_csv(decoded_data, output_dir, datetime_format, report, TableLayout{});
}

}  // namespace tavrel
