#include "app/run.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <variant>

#include "app/command_line.h"
#include "app/frame_log_converter.h"
#include "app/output_guard.h"
#include "app/paths.h"

namespace tavrel {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the database could not be loaded, or an input was missing or failed
constexpr int EXIT_USAGE = 2;

/// The cores this process may run on (fewer than the machine's under taskset or a cpuset), at
/// least 1.
unsigned available_cores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

void print_trace(std::ostream& err, const std::exception& e, int depth) {
  err << std::string(2 * static_cast<std::size_t>(depth), ' ') << e.what() << '\n';
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    print_trace(err, inner, depth + 1);
  } catch (...) {
    err << std::string(2 * static_cast<std::size_t>(depth + 1), ' ') << "(a failure of unknown type)\n";
  }
}

void print_warnings(std::ostream& err, const std::vector<std::string>& warnings) {
  const std::size_t shown = std::min(warnings.size(), MAX_WARNING_LINES);
  for (std::size_t i = 0; i < shown; ++i) err << warnings[i] << '\n';
  if (warnings.size() > shown) {
    const std::size_t more = warnings.size() - shown;
    err << "... " << more << (more == 1 ? " more warning" : " more warnings") << " not shown\n";
  }
}

int run(const std::vector<std::string>& args, const std::string& program, std::ostream& out,
        std::ostream& err) {
  ParseResult parsed = parse_command_line(args, program);
  if (const auto* rejected = std::get_if<CommandLineError>(&parsed)) {
    err << rejected->usage << '\n' << rejected->error << '\n';
    err.flush();
    return EXIT_USAGE;
  }
  if (const auto* help = std::get_if<HelpRequested>(&parsed)) {
    out << help->text;
    out.flush();
    return EXIT_OK;
  }
  if (const auto* version = std::get_if<VersionRequested>(&parsed)) {
    out << version->text;
    out.flush();
    return EXIT_OK;
  }
  Configuration configuration = std::get<Configuration>(std::move(parsed));
  unsigned& threads = configuration.output_options.threads;
  if (threads == 0) threads = std::min(available_cores(), MAX_THREADS);

  // Nothing this run writes may replace its database or one of its logs.
  OutputGuard guard;
  guard.protect_database(configuration.dbc);
  for (const std::string& input : configuration.inputs) guard.protect_input(normalize_path(input));

  std::optional<FrameLogConverter> converter;
  try {
    converter.emplace(configuration, out, nullptr, &guard);
  } catch (const std::exception& e) {
    out.flush();
    print_trace(err, e);
    err.flush();
    return EXIT_FAILED;
  }

  if (const std::vector<std::string>& warnings = converter->warnings(); !warnings.empty()) {
    out.flush();  // the database lines first, then what the reader skipped
    print_warnings(err, warnings);
    err.flush();
  }
  // Checked before any input is read: a mistyped pattern must not cost a long run.
  if (const std::vector<std::string>& unmatched = converter->unmatched_patterns(); !unmatched.empty()) {
    const CommandLineError rejected = reject_unmatched_patterns(unmatched, converter->db(), program);
    out.flush();
    err << rejected.usage << '\n' << rejected.error << '\n';
    err.flush();
    return EXIT_USAGE;
  }

  bool all_converted = true;
  const std::string output = normalize_path(configuration.output);
  for (const std::string& input : configuration.inputs) {
    const std::string input_path = normalize_path(input);
    if (!input_exists(input_path)) {
      out << "✗ 파일을 찾을 수 없음: " << input << '\n';
      all_converted = false;
      continue;
    }
    guard.begin_input(input);
    try {
      const std::string output_path =
          resolve_output(input_path, output, configuration.format, configuration.output_options.compression);
      converter->convert(configuration, input_path, output_path);
    } catch (const std::exception& e) {  // std::bad_alloc of a log too large for memory included
      all_converted = false;
      out << "✗ 변환 실패 (" << input << "): " << e.what() << '\n';
      // The report line must reach the terminal before the trace that explains it.
      out.flush();
      print_trace(err, e);
      err.flush();
    }
  }
  out.flush();
  return all_converted ? EXIT_OK : EXIT_FAILED;
}

}  // namespace tavrel
