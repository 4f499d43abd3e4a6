#include "dbc/unique_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tavrel {
namespace {

Message message(const std::string& name, std::uint32_t id, const std::vector<std::string>& signals) {
  Message m;
  m.name = name;
  m.frame_id = id;
  for (const std::string& s : signals) m.signals.emplace_back().name = s;
  return m;
}

std::vector<std::string> signal_names(const Message& m) {
  std::vector<std::string> names;
  for (const Signal& s : m.signals) names.push_back(s.name);
  return names;
}

std::vector<std::string> message_names(const Database& db) {
  std::vector<std::string> names;
  for (const Message& m : db.messages()) names.push_back(m.name);
  return names;
}

TEST(UniqueNames, RepeatedSignalNamesTakeTheFirstFreeSuffix) {
  // A name spelt out in the message ("X~2") is never taken by a renamed signal.
  std::vector<Message> messages = {message("A", 1, {"X", "X", "X~2", "X", "Y"}), message("B", 2, {"X", "Y"})};
  const std::vector<std::string> warnings = make_signal_names_unique(messages, "t.dbc");
  EXPECT_EQ(signal_names(messages[0]), (std::vector<std::string>{"X", "X~3", "X~2", "X~4", "Y"}));
  EXPECT_EQ(signal_names(messages[1]), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"t.dbc: warning: message A (standard 0x1) has more than one "
                                                "signal named X; this one is read as X~3",
                                                "t.dbc: warning: message A (standard 0x1) has more than one "
                                                "signal named X; this one is read as X~4"}));
}

TEST(UniqueNames, LaterFilesDecodeSharedIdentifiersAndRenameSharedNames) {
  std::vector<Database> files;
  files.push_back(DbcBuilder::build({message("Status", 0x10, {"A"}), message("Engine", 0x20, {"Rpm"})}));
  files.push_back(DbcBuilder::build({message("Status", 0x11, {"B"}), message("Engine", 0x20, {"Rpm"})}));
  files.push_back(DbcBuilder::build({message("Status", 0x12, {"C"})}, {"c.dbc:3:1: warning: its own"}));
  const std::vector<std::string> names = {"a.dbc", "b.dbc", "c.dbc"};
  const Database db = merge_databases(std::move(files), names);
  // The same message in two files keeps its name; frames of 0x20 reach the later one.
  EXPECT_EQ(message_names(db),
            (std::vector<std::string>{"Status", "Engine", "Status~2", "Engine", "Status~3"}));
  EXPECT_EQ(test::matched_message(db, 0x20), &db.messages()[3]);
  EXPECT_EQ(test::matched_message(db, 0x12), &db.messages()[4]);
  EXPECT_EQ(db.signal_count(), 5u);
  EXPECT_EQ(
      db.warnings(),
      (std::vector<std::string>{
          "b.dbc: warning: message Status (standard 0x11) has the name of message Status (standard 0x10) of "
          "a.dbc; it is read as Status~2",
          "b.dbc: warning: messages Engine (standard 0x20) of a.dbc and Engine (standard 0x20) of b.dbc have "
          "the same frame identifier; its frames decode as Engine of b.dbc",
          "c.dbc:3:1: warning: its own",
          "c.dbc: warning: message Status (standard 0x12) has the name of message Status (standard 0x10) of "
          "a.dbc; it is read as Status~3"}));
}

}  // namespace
}  // namespace tavrel
