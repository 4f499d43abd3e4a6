#pragma once

#include <span>
#include <string>

#include "framelog/can_message.h"
#include "io/progress.h"
#include "io/report.h"
#include "output/compression.h"

namespace tavrel {

/// Writes the undecoded frame table (Timestamp, DateTime, CAN_ID, DLC, Data), one row per frame in
/// list order, then prints its two report lines; tells `progress` how far it got. Throws on any
/// write failure, naming the file.
void to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path, ReportSink& report,
                ProgressSink& progress = ProgressSink::none(), const OutputOptions& output = {});

}  // namespace tavrel
