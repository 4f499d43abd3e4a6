#pragma once

#include <iosfwd>
#include <string>

#include "csv/byte_sink.h"
#include "decode/decoded_data.h"
#include "io/progress.h"

namespace tavrel {

/// Creates `output_dir` (with parents) and writes one CSV per message into it, then prints the
/// report lines; tells `progress` how far it got. Throws on failure, naming the directory or file.
void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir, bool datetime_format,
                    std::ostream& report, ProgressSink& progress = ProgressSink::none(),
                    const OutputOptions& output = {});

}  // namespace tavrel
