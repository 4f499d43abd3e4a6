#include <signal.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "output/output_file.h"

namespace {

// Stopped by a signal whose default is to end the process: no temporary output file stays behind;
// then the signal ends the process as it would have, so the caller sees how it ended.
extern "C" void stop_on_signal(int sig) {
  tavrel::remove_temporary_files();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void clean_up_on_stop_signals() {
  // Every catchable signal that ends a process by default and that a run may meet: Ctrl-C and kill,
  // a closed terminal or ssh session (SIGHUP), Ctrl-\, a stray timer or profiler signal, the CPU
  // time limit (ulimit -t). SIGKILL cannot be caught; the next run writing the same output removes
  // what it leaves (see OutputFile).
  for (const int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
    struct sigaction action {};
    // A signal that was ignored when the program started (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each report line goes out as soon as it ends: a terminal shows every step as it happens, and a
  // run that is stopped keeps the lines of what it finished. The report is a few lines per log, so
  // this costs nothing; std::cout stays tied to stdio for it.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // A write beyond the file size limit (ulimit -f) then fails with EFBIG and is reported like any
  // other write failure, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // A report read by a command that stops early (tavrel2csv ... | head -1) must not end the
  // conversion: the lines that cannot be written are dropped, the tables are written. A table
  // written into a closed pipe fails with "Broken pipe" like any write failure.
  std::signal(SIGPIPE, SIG_IGN);
  clean_up_on_stop_signals();
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status =
        tavrel::run(args, argc > 0 && argv[0] != nullptr ? argv[0] : "tavrel2csv", std::cout, std::cerr);
    std::cout.flush();
    return status;
  } catch (const std::exception& e) {
    // run() handles every failure it expects; this is the last resort (memory exhausted while
    // reading the command line, say), reported rather than left to std::terminate.
    std::cout.flush();
    std::cerr << "tavrel2csv: " << e.what() << '\n';
    return 1;
  }
}
