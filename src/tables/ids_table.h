#pragma once

// A log's census as a table: one row per CAN identifier, for finding what a database lacks.

#include <cstddef>
#include <string>

#include "decode/message_matcher.h"
#include "framelog/id_census.h"
#include "output/compression.h"

namespace tavrel {

/// Writes the identifier table of `census` to `output_path`: CAN_ID (as in the raw table), Message
/// (the message `matcher` finds for the identifier, the per-sender series name for a J1939 frame
/// from another sender, empty when none), Frames, FirstTimestamp and LastTimestamp (in file
/// order), MeanPeriod_ms (from the first to the last frame, with three decimals; empty for a single
/// frame) and DLC (every DLC seen, ascending, separated by blanks); one row per identifier in
/// ascending order. Returns the number of identifiers. Throws on any write failure, naming the file.
std::size_t to_ids_csv(const IdCensus& census, const Database& db, const MessageMatcher& matcher,
                       const std::string& output_path, const OutputOptions& output = {});

}  // namespace tavrel
