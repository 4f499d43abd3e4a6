#pragma once

// The database as a table: one row per signal, for a user choosing signals or checking a DBC.

#include <string>

#include "dbc/dbc.h"
#include "decode/signal_selection.h"

namespace tavrel {

/// Writes the messages and signals of `db` as a CSV file at `output_path` (STANDARD_OUTPUT for
/// standard output), in the database's order: one row per signal, and one row with empty signal
/// cells for a message without signals. With a `selection`, only its chosen signals, and only
/// the messages that have one. Throws std::system_error naming the file when it cannot be written.
void list_database(const Database& db, const SignalSelection* selection, const std::string& output_path);

}  // namespace tavrel
