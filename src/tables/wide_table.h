#pragma once

// The tables layer: the wide, long (long_table.h) and per-message (message_tables.h) CSV files
// written from the decoded table, and the raw table of undecoded frames (raw_table.h), their
// cells formed by the CSV layer.

#include <string>

#include "decode/decoded_data.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"
#include "tables/table_layout.h"

namespace tavrel {

/// Writes the wide table of `decoded_data` to `output_path` and prints its report lines; tells
/// `progress` how far it got. Throws on any write failure, naming the file; rows already written stay.
void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, ProgressSink& progress = ProgressSink::none());
/// The same, laid out as `layout` asks: held values, rows on a raster, units in the header.
void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path, bool datetime_format,
                 ReportSink& report, const TableLayout& layout, ProgressSink& progress = ProgressSink::none(),
                 const OutputOptions& output = {});

}  // namespace tavrel
