#pragma once

// Decoding: the CAN database and its DBC reader (dbc.h), each message's decode plan
// (decode_plan.h), exact decimal arithmetic (decimal.h), decoding a frame's signals (decoder.h), and
// the decoded table of a whole log (decoded_data.h), filled here.

#include <iosfwd>
#include <span>

#include "decode/dbc.h"
#include "decode/decoded_data.h"
#include "decode/signal_selection.h"
#include "framelog/can_message.h"
#include "io/progress.h"

namespace tavrel {

/// Decodes every frame the database knows into the decoded table: one lookup and one decode per
/// frame; frames with unknown identifiers or undecodable payloads are dropped and only counted.
/// With `apply_value_table`, values whose raw value has a label become that label. Prints the
/// count line to `report`; tells `progress` how far it got. With a `selection`, only the chosen
/// signals are decoded and kept, and frames of messages without a chosen signal are passed over
/// (neither decoded nor counted as such).
DecodedData decode_messages(const Database& db, std::span<const CANMessage> messages, bool apply_value_table,
                            std::ostream& report, ProgressSink& progress = ProgressSink::none(),
                            const SignalSelection* selection = nullptr);

}  // namespace tavrel
