#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "csv/byte_sink.h"
#include "framelog/can_message.h"

namespace tavrel {

/// Writes the undecoded frame table (Timestamp, DateTime, CAN_ID, DLC, Data), one row per frame in
/// list order, then prints its two report lines. Throws on any write failure, naming the file.
void to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path, std::ostream& report,
                const OutputOptions& output = {});

}  // namespace tavrel
