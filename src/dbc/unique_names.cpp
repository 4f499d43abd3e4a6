#include "dbc/unique_names.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrel {

namespace {

/// "Engine (standard 0x100)", as the reader's own warnings name a message.
std::string describe_message(const Message& m) {
  char hex[16];
  const auto end = std::to_chars(hex, hex + sizeof hex, m.frame_id, 16).ptr;
  return m.name + " (" + (m.extended ? "extended " : "standard ") + "0x" + std::string(hex, end) + ")";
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
                         " has more than one signal named " + signal.name + "; this one is read as " + name);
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
                           " of " + source_names[it->second.file] + "; it is read as " + name);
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
