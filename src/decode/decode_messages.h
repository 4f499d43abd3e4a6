#pragma once

// The decode layer: each message's decode plan (decode_plan.h), worked out from the database that
// the dbc layer reads, decoding a frame's signals (decoder.h), finding a frame's message
// (message_matcher.h), the signals a run chooses (signal_selection.h), and the decoded table of a
// whole log (decoded_data.h), filled here.

#include <span>

#include "dbc/dbc.h"
#include "decode/decoded_data.h"
#include "decode/signal_selection.h"
#include "framelog/can_message.h"
#include "io/progress.h"
#include "io/report.h"

namespace tavrel {

class MessageMatcher;
namespace j1939 {
struct ReassembledMessages;
}

/// Decodes every frame the database knows into the decoded table: one lookup and one decode per
/// frame. A signal beyond a frame's payload has no value in it, like a multiplexed signal the frame
/// does not carry; frames with unknown identifiers, or in which no signal has a value, are dropped
/// and only counted. `matcher` finds each frame's message, by whole identifier or by J1939
/// parameter group; the frames a J1939 message receives from another sender than its own form a
/// series of their own, right after the message's own series, senders by ascending address.
/// With `apply_value_table`, values whose raw value has a label become that label. Prints the
/// count line to `report`; tells `progress` how far it got. With a `selection`, only the chosen
/// signals are decoded and kept, and frames of messages without a chosen signal are passed over
/// (neither decoded nor counted as such). With `label_columns`, every signal with a value table
/// keeps the label of each value beside it (SignalSeries::labels), whatever `apply_value_table`.
///
/// With `reassembled`, the J1939 messages reassembled from these frames' transport sessions are
/// matched and decoded like frames, each right after the frame that completed it; they are not
/// counted in the count line, and how many of them decoded is left in `reassembled->decoded`.
DecodedData decode_messages(const Database& db, const MessageMatcher& matcher,
                            std::span<const CANMessage> messages, bool apply_value_table, ReportSink& report,
                            ProgressSink& progress = ProgressSink::none(),
                            const SignalSelection* selection = nullptr, bool label_columns = false,
                            j1939::ReassembledMessages* reassembled = nullptr);
/// The same with the database's own J1939 messages only (no --j1939).
DecodedData decode_messages(const Database& db, std::span<const CANMessage> messages, bool apply_value_table,
                            ReportSink& report, ProgressSink& progress = ProgressSink::none(),
                            const SignalSelection* selection = nullptr);

}  // namespace tavrel
