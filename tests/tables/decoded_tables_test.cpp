/*
 * Checks the three CSV writers, to_wide_csv, to_long_csv and to_message_csv, byte for byte against
 * expected text. A test registers messages in Definitions, describes frames with series(), and
 * lets table() push them through DecodedDataBuilder, so the writers get data built frame by frame.
 * The writers put files in a temporary directory and progress lines in a string stream, and both
 * are then compared. Series and labels hold pointers, so messages and label strings have to
 * outlive the tables made from them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/console_report.h"
#include "dbc/dbc.h"
#include "decode/decoded_data.h"
#include "scoped_time_zone.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/wide_table.h"
#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::crlf;
using test::lf;
using test::read_file;
using test::TempDir;

// The int64_t parameter settles which alternative of the value is filled, so a plain literal such
// as I(800) is stored as an integer and R(2.5) as a double.
DecodedValue I(std::int64_t v) { return DecodedValue{v}; }
DecodedValue R(double v) { return DecodedValue{v}; }
// Stores the address of the string, not its text. Pass a named string that outlives the table; a
// temporary would leave the value dangling as soon as the full expression ends.
DecodedValue L(const std::string& label) { return DecodedValue{&label}; }
// Marks a signal that a frame doesn't carry. The tests expect it as an empty cell in the wide and
// message tables and as no row at all in the long one.
const DecodedValue NONE{std::monostate{}};

// Message definitions that outlive the series pointing into them.
class Definitions {
 public:
  // Fills in names only; the other fields of the message and its signals keep their defaults. The
  // order of `signals` fixes the index by which table() sets values, and with it the column order.
  const Message& message(const std::string& name, std::initializer_list<std::string> signals) {
    Message& m = messages_.emplace_back();
    m.name = name;
    for (const auto& s : signals) m.signals.emplace_back().name = s;
    return m;
  }

 private:
  // A deque, because adding at its end leaves references to earlier elements valid. In a vector, a
  // second message() call could move the first message while a test still holds a reference to it.
  std::deque<Message> messages_;
};

// A series from frame times and, per signal, its values in frame order.
struct Series {
  // Not owned: it points to a message kept elsewhere, normally in Definitions.
  const Message* message;
  std::vector<std::uint64_t> timestamps_us;
  // Indexed by signal first, then by frame: values[j][i] belongs to signal j at timestamps_us[i].
  // Stays empty for a message without signals.
  std::vector<std::vector<DecodedValue>> values;
};

// The address of `message` is kept, so it must not be a temporary. `values` can be left out for a
// message without signals, whose frames have nothing but a time.
Series series(const Message& message, std::vector<std::uint64_t> timestamps_us,
              std::vector<std::vector<DecodedValue>> values = {}) {
  return {&message, std::move(timestamps_us), std::move(values)};
}

// A copy of another table's series.
Series series(const MessageSeries& s) {
  // Times and values are copied into vectors of their own, while the message pointer is shared
  // with the source table, so the same Message has to outlive both.
  Series copy{s.message, {s.timestamps_us.begin(), s.timestamps_us.end()}, {}};
  for (const SignalSeries& signal : s.signals) copy.values.emplace_back(signal.values.begin(), signal.values.end());
  return copy;
}

// A table holding the series given, appended frame by frame as decoding does.
DecodedData table(std::initializer_list<Series> all) {
  // The builder is given the frame count of every series before the first append, so this pass
  // over the list has to come first.
  std::vector<DecodedDataBuilder::Room> rooms;
  for (const Series& s : all) rooms.push_back({s.message, s.timestamps_us.size()});
  DecodedDataBuilder builder(rooms);
  // Position of the series in `rooms`, by which append() addresses it; both loops walk the list in
  // the same order to keep the two in step.
  std::size_t k = 0;
  for (const Series& s : all) {
    for (std::size_t i = 0; i < s.timestamps_us.size(); ++i) {
      DecodedDataBuilder::Frame frame = builder.append(k, s.timestamps_us[i]);
      // at(i) throws if a signal has fewer values than the series has frames, so a mistyped list
      // fails loudly instead of reading past its end; surplus values would go unnoticed. Without
      // signals this loop does nothing, but the frame has already been appended with its time.
      for (std::size_t j = 0; j < s.values.size(); ++j) frame.set(j, s.values[j].at(i));
    }
    ++k;
  }
  // finish() is called on an rvalue: the builder is spent here and must not be used afterwards.
  return std::move(builder).finish();
}

// DateTime cells are local time; these tests read them in UTC.
class DecodedTables : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  test::ScopedTimeZone utc_{"UTC"};
  TempDir dir_;
  // Being a base class member, it is destroyed after the data_ of the derived fixtures, so their
  // series don't outlive the messages they point to.
  Definitions defs_;
  // Must stay declared before console_, which is constructed from it; members are initialised in
  // declaration order.
  std::ostringstream report_;
  ConsoleReport console_{report_};
};

// Two messages: Engine with frames out of time order, Brake sharing 1.5 s with Engine and having
// a frame one microsecond later, and Status without signals.
class DecodedTablesOfTwoMessages : public DecodedTables {
 protected:
  void SetUp() override {
    const Message& engine = defs_.message("Engine", {"RPM", "Temp"});
    const Message& brake = defs_.message("Brake", {"Pressure"});
    const Message& status = defs_.message("Status", {});
    // Times are in microseconds and values are listed per signal: Engine's second frame is at
    // 1.000000 s with RPM 700 and Temp 70. Together there are seven frames but six distinct times,
    // since 1.5 s occurs in both Engine and Brake.
    data_ = table({series(engine, {1'500'000, 1'000'000, 2'000'000}, {{I(800), I(700), I(900)}, {I(80), I(70), I(90)}}),
                   series(brake, {1'500'001, 1'500'000, 500'000}, {{R(2.5), I(3), I(1)}}),
                   series(status, {3'000'000})});
  }

  DecodedData data_;
};

TEST_F(DecodedTablesOfTwoMessages, WideTableMergesFrameTimesIntoAscendingRows) {
  to_wide_csv(data_, path("w.csv"), true, console_);
  // Rows merge on the full microsecond time, not on the displayed date: 1.500000 and 1.500001 both
  // show .500 yet stay apart. At 1.5 s the Engine values and Brake's 3 share a row. Status adds no
  // column, but its time still gets a row of empty cells.
  EXPECT_EQ(read_file(path("w.csv")), crlf({
                                          "Timestamp,DateTime,Engine.RPM,Engine.Temp,Brake.Pressure",
                                          "0.500000,1970-01-01 00:00:00.500,,,1",
                                          "1.000000,1970-01-01 00:00:01.000,700,70,",
                                          "1.500000,1970-01-01 00:00:01.500,800,80,3",
                                          "1.500001,1970-01-01 00:00:01.500,,,2.5",
                                          "2.000000,1970-01-01 00:00:02.000,900,90,",
                                          "3.000000,1970-01-01 00:00:03.000,,,",
                                      }));
  // Six distinct times make six rows; the signals add up as 2 + 1 + 0. Report lines end in LF,
  // whereas the CSV files use CRLF.
  EXPECT_EQ(report_.str(),
            lf({"✓ Wide CSV 생성 완료: " + path("w.csv"), "  - 행 수: 6", "  - 시그널 수: 3"}));
}

TEST_F(DecodedTablesOfTwoMessages, LongTableGroupsByMessageThenSignalInFrameOrder) {
  to_long_csv(data_, path("l.csv"), true, console_);
  // Nothing is sorted by time here: 1.5 s precedes 1.0 s because it was appended first. Status has
  // no signal and therefore no row.
  EXPECT_EQ(read_file(path("l.csv")), crlf({
                                          "Timestamp,DateTime,Message,Signal,Value",
                                          "1.500000,1970-01-01 00:00:01.500,Engine,RPM,800",
                                          "1.000000,1970-01-01 00:00:01.000,Engine,RPM,700",
                                          "2.000000,1970-01-01 00:00:02.000,Engine,RPM,900",
                                          "1.500000,1970-01-01 00:00:01.500,Engine,Temp,80",
                                          "1.000000,1970-01-01 00:00:01.000,Engine,Temp,70",
                                          "2.000000,1970-01-01 00:00:02.000,Engine,Temp,90",
                                          "1.500001,1970-01-01 00:00:01.500,Brake,Pressure,2.5",
                                          "1.500000,1970-01-01 00:00:01.500,Brake,Pressure,3",
                                          "0.500000,1970-01-01 00:00:00.500,Brake,Pressure,1",
                                      }));
  // Two Engine signals and one Brake signal, with three frames each: 9 rows.
  EXPECT_EQ(report_.str(), lf({"✓ Long CSV 생성 완료: " + path("l.csv"), "  - 행 수: 9"}));
}

TEST_F(DecodedTablesOfTwoMessages, MessageTablesKeepFrameOrderOneFilePerMessage) {
  to_message_csv(data_, path("out"), true, console_);
  EXPECT_EQ(read_file(path("out/Engine.csv")), crlf({
                                                   "Timestamp,DateTime,RPM,Temp",
                                                   "1.500000,1970-01-01 00:00:01.500,800,80",
                                                   "1.000000,1970-01-01 00:00:01.000,700,70",
                                                   "2.000000,1970-01-01 00:00:02.000,900,90",
                                               }));
  EXPECT_EQ(read_file(path("out/Brake.csv")), crlf({
                                                  "Timestamp,DateTime,Pressure",
                                                  "1.500001,1970-01-01 00:00:01.500,2.5",
                                                  "1.500000,1970-01-01 00:00:01.500,3",
                                                  "0.500000,1970-01-01 00:00:00.500,1",
                                              }));
  // A message without signals still gets its file, with the time columns alone.
  EXPECT_EQ(read_file(path("out/Status.csv")),
            crlf({"Timestamp,DateTime", "3.000000,1970-01-01 00:00:03.000"}));
  EXPECT_EQ(report_.str(), lf({"✓ 메시지별 CSV 생성 완료: " + path("out"), "  - 파일 수: 3"}));
}

TEST_F(DecodedTablesOfTwoMessages, OmitsDateTimeColumnWhenNotWanted) {
  to_wide_csv(data_, path("w.csv"), false, console_);
  to_long_csv(data_, path("l.csv"), false, console_);
  to_message_csv(data_, path("out"), false, console_);
  EXPECT_EQ(read_file(path("w.csv")),
            crlf({"Timestamp,Engine.RPM,Engine.Temp,Brake.Pressure", "0.500000,,,1", "1.000000,700,70,",
                  "1.500000,800,80,3", "1.500001,,,2.5", "2.000000,900,90,", "3.000000,,,"}));
  EXPECT_EQ(read_file(path("l.csv")),
            crlf({"Timestamp,Message,Signal,Value", "1.500000,Engine,RPM,800", "1.000000,Engine,RPM,700",
                  "2.000000,Engine,RPM,900", "1.500000,Engine,Temp,80", "1.000000,Engine,Temp,70",
                  "2.000000,Engine,Temp,90", "1.500001,Brake,Pressure,2.5", "1.500000,Brake,Pressure,3",
                  "0.500000,Brake,Pressure,1"}));
  EXPECT_EQ(read_file(path("out/Brake.csv")),
            crlf({"Timestamp,Pressure", "1.500001,2.5", "1.500000,3", "0.500000,1"}));
  // With neither a date nor signals left, the row is the bare timestamp, without a trailing comma.
  EXPECT_EQ(read_file(path("out/Status.csv")), crlf({"Timestamp", "3.000000"}));
}

// A multiplexed message: each frame carries the multiplexor and the signals of its value only.
// Two frames share t = 1 s and fill different columns; a third frame there carries neither.
class DecodedTablesOfMultiplexedMessage : public DecodedTables {
 protected:
  void SetUp() override {
    const Message& mux = defs_.message("Mux", {"Sel", "A", "B"});
    // Read down the columns to get a frame: Sel 0 comes with A, Sel 1 with B, and Sel 2 with
    // neither. The first, third and fourth frames fall on 1 s, with Sel going 0, 1, 2.
    data_ = table({series(mux, {1'000'000, 2'000'000, 1'000'000, 1'000'000, 3'000'000},
                          {{I(0), I(0), I(1), I(2), I(1)},
                           {I(10), I(11), NONE, NONE, NONE},
                           {NONE, NONE, I(20), NONE, I(21)}})});
  }

  DecodedData data_;
};

TEST_F(DecodedTablesOfMultiplexedMessage, WideTableTakesTheLatestCarriedValuePerColumnAtOneTime) {
  to_wide_csv(data_, path("w.csv"), false, console_);
  // The row at 1 s combines three frames. Sel is overwritten from 0 to 1 to 2, while A keeps 10
  // and B keeps 20, because a later frame that lacks a signal must not blank what an earlier one
  // carried.
  EXPECT_EQ(read_file(path("w.csv")),
            crlf({"Timestamp,Mux.Sel,Mux.A,Mux.B", "1.000000,2,10,20", "2.000000,0,11,", "3.000000,1,,21"}));
  EXPECT_EQ(report_.str(),
            lf({"✓ Wide CSV 생성 완료: " + path("w.csv"), "  - 행 수: 3", "  - 시그널 수: 3"}));
}

TEST_F(DecodedTablesOfMultiplexedMessage, LongTableWritesOnlyCarriedValues) {
  to_long_csv(data_, path("l.csv"), false, console_);
  EXPECT_EQ(read_file(path("l.csv")),
            crlf({"Timestamp,Message,Signal,Value", "1.000000,Mux,Sel,0", "2.000000,Mux,Sel,0",
                  "1.000000,Mux,Sel,1", "1.000000,Mux,Sel,2", "3.000000,Mux,Sel,1", "1.000000,Mux,A,10",
                  "2.000000,Mux,A,11", "1.000000,Mux,B,20", "3.000000,Mux,B,21"}));
  // Five rows for Sel and two each for A and B, rather than the 15 that five frames times three
  // signals would give.
  EXPECT_EQ(report_.str(), lf({"✓ Long CSV 생성 완료: " + path("l.csv"), "  - 행 수: 9"}));
}

TEST_F(DecodedTablesOfMultiplexedMessage, MessageTableLeavesCellsOfUncarriedSignalsEmpty) {
  to_message_csv(data_, path("out"), false, console_);
  // Frames at the same time aren't merged here: 1 s appears three times, and the frame with Sel 2
  // leaves both other cells empty.
  EXPECT_EQ(read_file(path("out/Mux.csv")), crlf({"Timestamp,Sel,A,B", "1.000000,0,10,", "2.000000,0,11,",
                                                  "1.000000,1,,20", "1.000000,2,,", "3.000000,1,,21"}));
}

TEST_F(DecodedTables, QuotesLabelsHoldingCommasAndQuotes) {
  // Named variables rather than literals, since L() keeps their addresses until the files are
  // written.
  const std::string on = "On, \"really\"";
  const std::string off = "Off";
  const Message& lamp = defs_.message("Lamp", {"State"});
  const DecodedData data = table({series(lamp, {1'000'000, 2'000'000}, {{L(on), L(off)}})});
  to_wide_csv(data, path("w.csv"), false, console_);
  to_long_csv(data, path("l.csv"), false, console_);
  to_message_csv(data, path("out"), false, console_);
  // A label with a comma or quotes is enclosed in quotes and its inner quotes are doubled, hence
  // the three in a row at the end: two for the inner quote and one that closes the cell. Off needs
  // none.
  EXPECT_EQ(read_file(path("w.csv")),
            crlf({"Timestamp,Lamp.State", "1.000000,\"On, \"\"really\"\"\"", "2.000000,Off"}));
  EXPECT_EQ(read_file(path("l.csv")),
            crlf({"Timestamp,Message,Signal,Value", "1.000000,Lamp,State,\"On, \"\"really\"\"\"",
                  "2.000000,Lamp,State,Off"}));
  EXPECT_EQ(read_file(path("out/Lamp.csv")),
            crlf({"Timestamp,State", "1.000000,\"On, \"\"really\"\"\"", "2.000000,Off"}));
}

// A label larger than the writer's buffer, with quotes and a line break, between short ones.
TEST_F(DecodedTables, LabelsLargerThanTheOutputBufferAreWrittenWhole) {
  const std::string huge = "\"" + std::string(70'000, 'x') + "\"\n" + std::string(70'000, 'y');
  // The expected cell for `huge`: the opening triple is the enclosing quote plus a doubled one,
  // and the line break inside stays a bare LF although rows end in CRLF. It is 140,007 characters
  // against 140,003, two for doubling and two for enclosing.
  const std::string quoted_huge = "\"\"\"" + std::string(70'000, 'x') + "\"\"\n" + std::string(70'000, 'y') + "\"";
  const std::string off = "Off";
  const Message& lamp = defs_.message("Lamp, front", {"State"});
  // The short values on both sides of the huge one would show text that is lost, repeated or
  // written out of order around it.
  const DecodedData data = table({series(lamp, {1'000'000, 2'000'000, 3'000'000}, {{L(off), L(huge), I(-7)}})});
  to_long_csv(data, path("l.csv"), true, console_);
  to_wide_csv(data, path("w.csv"), false, console_);
  EXPECT_EQ(read_file(path("l.csv")),
            crlf({"Timestamp,DateTime,Message,Signal,Value", "1.000000,1970-01-01 00:00:01.000,\"Lamp, front\",State,Off",
                  "2.000000,1970-01-01 00:00:02.000,\"Lamp, front\",State," + quoted_huge,
                  "3.000000,1970-01-01 00:00:03.000,\"Lamp, front\",State,-7"}));
  // The comma in the message name makes the whole header cell "Lamp, front.State" quoted, not just
  // the message part.
  EXPECT_EQ(read_file(path("w.csv")), crlf({"Timestamp,\"Lamp, front.State\"", "1.000000,Off",
                                            "2.000000," + quoted_huge, "3.000000,-7"}));
}

TEST_F(DecodedTables, EmptyDecodedDataWritesHeadersAlone) {
  const DecodedData none;
  to_wide_csv(none, path("w.csv"), true, console_);
  to_long_csv(none, path("l.csv"), true, console_);
  to_message_csv(none, path("out"), true, console_);
  EXPECT_EQ(read_file(path("w.csv")), crlf({"Timestamp,DateTime"}));
  EXPECT_EQ(read_file(path("l.csv")), crlf({"Timestamp,DateTime,Message,Signal,Value"}));
  // The directory is created even when there is no message to put in it.
  EXPECT_TRUE(fs::is_directory(path("out")));
  EXPECT_TRUE(fs::is_empty(path("out")));
  // The stream isn't cleared between the calls, so the three reports follow one another in call
  // order.
  EXPECT_EQ(report_.str(), lf({"✓ Wide CSV 생성 완료: " + path("w.csv"), "  - 행 수: 0", "  - 시그널 수: 0",
                               "✓ Long CSV 생성 완료: " + path("l.csv"), "  - 행 수: 0",
                               "✓ 메시지별 CSV 생성 완료: " + path("out"), "  - 파일 수: 0"}));
}

TEST_F(DecodedTables, MessageFileNamesReplaceSeparatorsStayDistinctAndRerunsOverwrite) {
  const Message& slash = defs_.message("A/B", {"X"});
  const Message& backslash = defs_.message("A\\B", {"Y"});
  const Message& plain = defs_.message("C", {"Z"});
  const std::string dir = path("deep/er/out");  // missing parents are created
  to_message_csv(table({series(slash, {1'000'000}, {{I(1)}}), series(plain, {1'000'000}, {{I(5)}})}), dir,
                 false, console_);
  EXPECT_EQ(read_file(dir + "/A_B.csv"), crlf({"Timestamp,X", "1.000000,1"}));
  // A file the writer knows nothing about, to show that a rerun doesn't empty the directory.
  test::write_file(dir + "/notes.txt", std::string("keep me"));

  // The second run overwrites A_B.csv; both names become A_B, so the later message gets A_B~2.csv.
  report_.str("");
  to_message_csv(table({series(slash, {2'000'000}, {{I(2)}}), series(backslash, {3'000'000}, {{I(3)}})}), dir,
                 false, console_);
  EXPECT_EQ(read_file(dir + "/A_B.csv"), crlf({"Timestamp,X", "2.000000,2"}));
  EXPECT_EQ(read_file(dir + "/A_B~2.csv"), crlf({"Timestamp,Y", "3.000000,3"}));
  // C isn't part of the second run, so its file from the first run stays as it was.
  EXPECT_EQ(read_file(dir + "/C.csv"), crlf({"Timestamp,Z", "1.000000,5"}));
  EXPECT_EQ(read_file(dir + "/notes.txt"), "keep me");
  // Only the name that needed a suffix is listed. A/B also became A_B, but replacing a separator
  // alone adds no line.
  EXPECT_EQ(report_.str(), lf({"✓ 메시지별 CSV 생성 완료: " + dir, "  - 파일 수: 2",
                               "  - 파일 이름 변경: A\\B → A_B~2.csv"}));
}

// Runs `write` expecting a failure whose message names `file`; returns the message.
template <class Write>
std::string failure_of(Write write, const std::string& file) {
  try {
    write();
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // A non-fatal check, so the message is still returned. The ASSERT macros can't be used here
    // because they need a function returning void.
    EXPECT_NE(message.find(file), std::string::npos) << message;
    return message;
  }
  ADD_FAILURE() << "no failure for " << file;
  return {};
}

TEST_F(DecodedTables, OutputThatCannotBeWrittenFailsNamingTheFile) {
  const Message& m = defs_.message("M", {"S"});
  const DecodedData data = table({series(m, {1'000'000}, {{I(1)}})});
  // The parent directory doesn't exist. Unlike to_message_csv, the two single-file writers are
  // expected to fail here instead of creating it.
  const std::string missing = path("missing/out.csv");
  failure_of([&] { to_wide_csv(data, missing, true, console_); }, missing);
  failure_of([&] { to_long_csv(data, missing, true, console_); }, missing);
  // This Linux device opens normally but refuses writes for lack of space, so it exercises errors
  // that surface while writing or closing rather than on opening. Platforms without it skip the
  // check.
  if (fs::exists("/dev/full")) {
    failure_of([&] { to_wide_csv(data, "/dev/full", true, console_); }, "/dev/full");
    failure_of([&] { to_long_csv(data, "/dev/full", true, console_); }, "/dev/full");
  }

  // A regular file where the directory should be.
  test::write_file(path("taken"), std::string("x"));
  failure_of([&] { to_message_csv(data, path("taken"), true, console_); }, path("taken"));
  // A file of the directory that cannot be created: the tables before it stay.
  const Message& first = defs_.message("First", {"S"});
  // A directory already bearing the name M.csv keeps a regular file from being created under that
  // name.
  fs::create_directories(path("dir/M.csv"));
  failure_of(
      [&] {
        // First has to precede M, so that one table is complete before the failure. data[0] is the
        // M series built above, copied to go into a new table.
        to_message_csv(table({series(first, {1'000'000}, {{I(7)}}), series(data[0])}), path("dir"), false, console_);
      },
      path("dir/M.csv"));
  EXPECT_EQ(read_file(path("dir/First.csv")), crlf({"Timestamp,S", "1.000000,7"}));
  // None of the failed calls may have announced a finished file, not even the one that wrote
  // First.csv.
  EXPECT_EQ(report_.str(), "");
}

TEST_F(DecodedTables, DateOutsideTheCalendarLeavesTheDateTimeCellEmpty) {
  const Message& m = defs_.message("M", {"S"});
  const std::uint64_t far_future = 300'000'000'000'000'000;  // in the year 11476
  const DecodedData data = table({series(m, {1'000'000, far_future, 2'000'000}, {{I(1), I(2), I(3)}})});
  to_wide_csv(data, path("w.csv"), true, console_);
  // The row is kept with its full timestamp, and only the date is blank: 300'000'000'000'000'000
  // microseconds print as 300000000000.000000 seconds. Sorting by time moves it to the end here,
  // whereas the other two tables keep it in the middle.
  EXPECT_EQ(read_file(path("w.csv")),
            crlf({"Timestamp,DateTime,M.S", "1.000000,1970-01-01 00:00:01.000,1", "2.000000,1970-01-01 00:00:02.000,3",
                  "300000000000.000000,,2"}));
  to_long_csv(data, path("l.csv"), true, console_);
  // The row after the undated one has its own date again, so a blank date must not carry over to
  // later rows.
  EXPECT_EQ(read_file(path("l.csv")),
            crlf({"Timestamp,DateTime,Message,Signal,Value", "1.000000,1970-01-01 00:00:01.000,M,S,1",
                  "300000000000.000000,,M,S,2", "2.000000,1970-01-01 00:00:02.000,M,S,3"}));
  to_message_csv(data, path("out"), true, console_);
  EXPECT_EQ(read_file(path("out/M.csv")),
            crlf({"Timestamp,DateTime,S", "1.000000,1970-01-01 00:00:01.000,1", "300000000000.000000,,2",
                  "2.000000,1970-01-01 00:00:02.000,3"}));
}

// A frame without a value to write has no row in the long table, whatever its time.
TEST_F(DecodedTables, LongTableNeedsNoDateForFramesWithoutRows) {
  const Message& m = defs_.message("M", {"S"});
  const Message& empty = defs_.message("E", {});
  const std::uint64_t far_future = 300'000'000'000'000'000;  // in the year 11476
  // Both far-future frames yield no row, for different reasons: in M the signal isn't carried, and
  // E has no signals at all.
  const DecodedData data = table({series(m, {1'000'000, far_future}, {{I(1), NONE}}), series(empty, {far_future})});
  to_long_csv(data, path("l.csv"), true, console_);
  EXPECT_EQ(read_file(path("l.csv")),
            crlf({"Timestamp,DateTime,Message,Signal,Value", "1.000000,1970-01-01 00:00:01.000,M,S,1"}));
}

}  // namespace
}  // namespace tavrel
