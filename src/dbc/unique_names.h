#pragma once

// Names made unique: signals that repeat a name within one message, and the messages of several
// DBC files read into one database. Every header of every table is then a name of its own.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"

namespace tavrel {

/// The name `base` followed by "~2", "~3", ... : the first that `taken` says is free.
template <typename Taken>
std::string first_free_name(const std::string& base, Taken&& taken) {
  std::string name;
  for (unsigned n = 2;; ++n) {
    name = base + "~" + std::to_string(n);
    if (!taken(name)) return name;
  }
}

/// Gives every signal whose name repeats that of a signal before it in the same message the
/// first free name of the form "Name~2", "Name~3", ... (free among that message's names). Returns
/// one warning per renamed signal, each prefixed by `source_name`.
std::vector<std::string> make_signal_names_unique(std::vector<Message>& messages,
                                                  std::string_view source_name);

/// One database of several read in order (`source_names[i]` names `databases[i]`): their messages
/// one file after the other, their warnings, then warnings about how the files meet. A frame
/// identifier defined again by a later file decodes as the later file's message; a message name
/// that a later file uses for another identifier is renamed there ("Status~2"). A single database
/// is returned as it is.
Database merge_databases(std::vector<Database> databases, std::span<const std::string> source_names);

}  // namespace tavrel
