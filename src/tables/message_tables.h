#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoded_data.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"
#include "tables/table_layout.h"

namespace tavrel {

/// Called with the path of every table file before any of them is written; throws to refuse them.
using OutputFileCheck = std::function<void(const std::string& path)>;

/// File names for the tables of the messages `names`, in order, as to_message_csv writes them: the
/// name with "/", "\" and control characters (NUL included) replaced by "_" ("." and ".." become
/// "_"), then ".csv". A name longer than a file name may be (255 bytes) is cut, with a short
/// suffix that tells cut names apart; a name that is taken already gets "~2", "~3", ... so every
/// message has a file of its own. `appended` bytes (a compression ending such as ".zst") are left
/// free after each name, for the caller to add.
std::vector<std::string> message_file_names(std::span<const std::string_view> names, std::size_t appended = 0);

/// Creates `output_dir` (with parents) and writes one CSV per message into it, then prints the
/// report lines, with one line for each message whose file name differs from its name by more than
/// a replaced separator; tells `progress` how far it got. Throws on failure, naming the directory
/// or file.
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, ProgressSink& progress = ProgressSink::none());
/// The same, laid out as `layout` asks: held values (a row per frame, each cell its signal's latest
/// value), a raster (rows at the multiples of its step through the message's frames), units in the
/// header ("RPM [rpm]"). `check`, when given, sees every file's path before anything is written.
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    ReportSink& report, const TableLayout& layout,
                    ProgressSink& progress = ProgressSink::none(), const OutputFileCheck& check = {},
                    const OutputOptions& output = {});

}  // namespace tavrel
