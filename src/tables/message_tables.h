#pragma once

#include <iosfwd>
#include <string>

#include "csv/byte_sink.h"
#include "decode/decoded_data.h"
#include "io/progress.h"
#include "tables/table_layout.h"

namespace tavrel {

/// Creates `output_dir` (with parents) and writes one CSV per message into it, then prints the
/// report lines; tells `progress` how far it got. Throws on failure, naming the directory or file.
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    std::ostream& report, ProgressSink& progress = ProgressSink::none());
/// The same, laid out as `layout` asks: held values (a row per frame, each cell its signal's latest
/// value), a raster (rows at the multiples of its step through the message's frames), units in the
/// header ("RPM [rpm]").
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    std::ostream& report, const TableLayout& layout, ProgressSink& progress = ProgressSink::none(),
                 const OutputOptions& output = {});

}  // namespace tavrel
