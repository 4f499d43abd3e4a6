#pragma once

#include <string>

#include "decode/decoded_data.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"
#include "tables/table_layout.h"

namespace tavrel {

/// Writes the long table of `decoded_data` to `output_path` and prints its report lines; tells
/// `progress` how far it got. Throws on any write failure, naming the file; rows already written stay.
void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, ProgressSink& progress = ProgressSink::none());
/// The same with a Unit column after the value when `layout.units` is set (the rows and their
/// order do not depend on `layout`).
void to_long_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, const TableLayout& layout, ProgressSink& progress = ProgressSink::none(),
                 const OutputOptions& output = {});

}  // namespace tavrel
