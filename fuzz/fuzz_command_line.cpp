// Fuzz target: the input split at NUL bytes is the list of words after the program name. The
// parser must answer with options, the help screen or a rejection, and never throw.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/output_format.h"

namespace {

// Each input becomes one word list and one parse_command_line call, and the alternative held in
// the result decides which checks apply. A broken check ends in fail, which prints the words and
// aborts, so libFuzzer records the input as a crash; an exception leaving the parser is reported
// the same way.
[[noreturn]] void fail(const char* what, const std::vector<std::string>& words) {
  std::fprintf(stderr, "fuzz_command_line: %s; words:", what);
  // Printing with %s cuts nothing off, since the split leaves no NUL inside a word.
  for (const std::string& w : words) std::fprintf(stderr, " [%s]", w.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

bool is_format(tavrel::OutputFormat format) {
  return std::find(tavrel::OUTPUT_FORMATS.begin(), tavrel::OUTPUT_FORMATS.end(), format) !=
         tavrel::OUTPUT_FORMATS.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Empty input means no words at all; the loop would turn it into one empty word.
  if (!input.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = input.find('\0', start);
      // Empty words are kept: "a\0\0b" gives "a", "" and "b", and a trailing NUL adds a last empty
      // word.
      words.emplace_back(
          input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      // Must come before the step below: npos + 1 wraps to 0 and would restart the split forever.
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  const tavrel::ParseResult result = tavrel::parse_command_line(words, "tavrel2csv");
  if (const auto* options = std::get_if<tavrel::Configuration>(&result)) {
    if (!is_format(options->format)) fail("accepted a format outside the format names", words);
    if (options->inputs.empty() && !options->list) fail("accepted a command line without inputs", words);
  } else if (const auto* help = std::get_if<tavrel::HelpRequested>(&result)) {
    if (help->text.find("사용 예제:") == std::string::npos) fail("help screen without its epilog", words);
  } else if (const auto* version = std::get_if<tavrel::VersionRequested>(&result)) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (version->text.rfind("tavrel2csv ", 0) != 0) fail("version line without the program's name", words);
  } else {
    // std::get throws if the result holds yet another alternative, so one added without a branch
    // here shows up as a crash.
    const auto& error = std::get<tavrel::CommandLineError>(result);
    if (error.usage.empty() || error.error.empty()) fail("rejection without usage or reason", words);
  }
  return 0;
}
