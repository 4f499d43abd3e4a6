#include "dbc/unique_names.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "csv/cells.h"

namespace tavrel {

namespace {

/// A name for a warning, which is one line: a long name may hold line breaks and other control
/// characters, shown escaped.
std::string one_line(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x" + format_hex(byte, 2);
    } else {
      shown += c;
    }
  }
  return shown;
}

/// "Engine (standard 0x100)", as the reader's own warnings name a message.
std::string describe_message(const Message& m) {
  return one_line(m.name) + " (" + (m.extended ? "extended " : "standard ") + "0x" +
         format_hex(m.frame_id, 1) + ")";
}

}  // namespace

std::vector<std::string> make_signal_names_unique(std::vector<Message>& messages,
                                                  std::string_view source_name) {
  std::vector<std::string> warnings;
  std::unordered_set<std::string> names;
  for (Message& message : messages) {
    // Most messages have no repeat: a quick look first, and a set only for those that have.
    bool repeats = false;
    names.clear();
    for (const Signal& signal : message.signals) {
      if (!names.insert(signal.name).second) {
        repeats = true;
        break;
      }
    }
    if (!repeats) continue;
    // Every name as written is taken, so a renamed signal never takes the name of a later one.
    names.clear();
    for (const Signal& signal : message.signals) names.insert(signal.name);
    std::unordered_set<std::string> seen;
    for (Signal& signal : message.signals) {
      if (seen.insert(signal.name).second) continue;
      std::string name =
          first_free_name(signal.name, [&names](const std::string& n) { return names.count(n) != 0; });
      warnings.push_back(std::string(source_name) + ": warning: message " + describe_message(message) +
                         " has more than one signal named " + one_line(signal.name) +
                         "; this one is read as " + one_line(name));
      names.insert(name);
      seen.insert(name);
      signal.name = std::move(name);
    }
  }
  return warnings;
}

Database merge_databases(std::vector<Database> databases, std::span<const std::string> source_names) {
  if (databases.size() == 1) return std::move(databases.front());

  // Every name of every file is taken before any is renamed: a new name never meets one that a
  // file spells out itself.
  std::unordered_set<std::string> taken;
  for (const Database& db : databases) {
    for (const Message& m : db.messages()) taken.insert(m.name);
  }

  struct Origin {
    std::size_t message;  // index into `messages`
    std::size_t file;
  };
  std::vector<Message> messages;
  std::vector<std::string> warnings;
  std::unordered_map<std::uint32_t, Origin> by_id;  // the message that frames of the id reach
  std::unordered_map<std::string, Origin> by_name;  // the first message of each name
  for (std::size_t f = 0; f < databases.size(); ++f) {
    const std::string& file = source_names[f];
    warnings.insert(warnings.end(), databases[f].warnings().begin(), databases[f].warnings().end());
    for (const Message& original : databases[f].messages()) {
      Message message = original;
      const Origin here{messages.size(), f};
      if (const auto it = by_name.find(message.name);
          it != by_name.end() && it->second.file != f &&
          messages[it->second.message].frame_id != message.frame_id) {
        std::string name =
            first_free_name(message.name, [&taken](const std::string& n) { return taken.count(n) != 0; });
        warnings.push_back(file + ": warning: message " + describe_message(message) +
                           " has the name of message " + describe_message(messages[it->second.message]) +
                           " of " + source_names[it->second.file] + "; it is read as " + one_line(name));
        taken.insert(name);
        message.name = std::move(name);
      }
      by_name.try_emplace(message.name, here);
      if (const auto [it, inserted] = by_id.try_emplace(message.frame_id, here); !inserted) {
        // Within one file the reader has said so already.
        if (it->second.file != f) {
          warnings.push_back(file + ": warning: messages " + describe_message(messages[it->second.message]) +
                             " of " + source_names[it->second.file] + " and " + describe_message(message) +
                             " of " + file + " have the same frame identifier; its frames decode as " +
                             message.name + " of " + file);
        }
        it->second = here;
      }
      messages.push_back(std::move(message));
    }
  }
  return DbcBuilder::build(std::move(messages), std::move(warnings));
}

}  // namespace tavrel
