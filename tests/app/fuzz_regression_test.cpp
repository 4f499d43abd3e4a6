// Inputs that the fuzz targets in fuzz/ found to crash or hang the code, kept as small byte
// fixtures so the faults stay fixed. A hang must fail the test, not stall the suite: each case runs
// in a child process that an alarm stops.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "dbc/dbc.h"

namespace tavrel {
namespace {

/// Runs `check` in a child process stopped after `seconds`. Returns "" when the child ended by
/// itself with `check` returning true, otherwise what went wrong.
std::string run_isolated(unsigned seconds, const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::alarm(seconds);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? "did not finish within " + std::to_string(seconds) + " s"
                                       : "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return WEXITSTATUS(status) == 0 ? "" : "gave a different result";
}

/// The words of a fuzz input: its bytes split at NUL bytes, as fuzz_command_line reads them.
std::vector<std::string> words_of(std::string_view bytes) {
  std::vector<std::string> words;
  for (std::size_t start = 0;;) {
    const std::size_t end = bytes.find('\0', start);
    words.emplace_back(
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

// The option parser fills placeholders such as %original_token% into its messages until none is
// left; a word holding a placeholder made that loop forever, the message growing without end.
TEST(FuzzRegression, CommandLineWordHoldingAMessagePlaceholderIsRejectedAtOnce) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    std::string error;
  };
  const Case cases[] = {
      {"--%original_token%", "tavrel2csv: error: unrecognised option '--%original_token%'"},
      {"-%original_token%", "tavrel2csv: error: unrecognised option '-%original_token%'"},
      {"--%canonical_option%", "tavrel2csv: error: unrecognised option '--%canonical_option%'"},
      {"-d\0db\0-i\0a\0-o\0o\0--%prefix%"sv, "tavrel2csv: error: unrecognised option '--%prefix%'"},
      // As found: a word of 0xFF bytes ending in the placeholder.
      {"-\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
       "dr\xFF\xFF\xFF\xFF%original_token%!s6",
       "tavrel2csv: error: unrecognised option "
       "'-\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
       "dr\xFF\xFF\xFF\xFF%original_token%!s6'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    const std::vector<std::string> words = words_of(c.bytes);
    EXPECT_EQ(run_isolated(5,
                           [&] {
                             const ParseResult result = parse_command_line(words, "tavrel2csv");
                             const auto* rejected = std::get_if<CommandLineError>(&result);
                             return rejected != nullptr && rejected->error == c.error;
                           }),
              "");
  }
}

// A number that starts with its point and runs into letters (".0A") gave the reader an empty name
// token that never moved on, so it read the same place forever.
TEST(FuzzRegression, DbcNumberRunningIntoLettersEndsTheRead) {
  struct Case {
    std::string_view text;
    std::size_t messages;  // when it loads
    std::string error;     // when it does not: the start of the message
  };
  const Case cases[] = {
      {"CM_ .0A;\n", 0, ""},
      {"BO_ 12 Engine: 8 ECU\n SG_ Rpm : 0|8@1+ (.5Rpm,0) [0|1] \"\" ECU\n", 1, ""},  // the signal skipped
      // As found, shortened: an unknown statement keyword whose skipped text holds "1.0ACU".
      {"BO_ 1531 ODS12: 8 ODS\n SG_64 CR_Ods_SerNum0 : 0|8@1+ (1.0ACU\n\nBO_ 1532 ODS13: 8 ODS\n", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(run_isolated(5,
                           [&] {
                             try {
                               const Database db = parse_dbc(c.text, "fuzz.dbc");
                               return c.error.empty() && db.messages().size() == c.messages;
                             } catch (const DbcError& e) {
                               return !c.error.empty() && std::string_view(e.what()).starts_with(c.error);
                             }
                           }),
              "");
  }
}

// Two messages sharing an identifier, one renamed by a long-name attribute holding a line break:
// the warning naming both came out on two lines.
TEST(FuzzRegression, DbcWarningsStayOnOneLineWhateverTheNamesHold) {
  const Database db = parse_dbc(
      "BO_ 7 A: 8 X\nBO_ 7 B: 8 X\nBA_ \"SystemMessageLongSymbol\" BO_ 7 \"two\nlines\";\n", "fuzz.dbc");
  ASSERT_EQ(db.warnings().size(), 1u);
  EXPECT_EQ(
      db.warnings()[0],
      "fuzz.dbc:2:1: warning: messages two lines (standard 0x7) and two lines (standard 0x7) have the same "
      "frame identifier; its frames decode as two lines");
}

}  // namespace
}  // namespace tavrel
