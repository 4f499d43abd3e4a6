#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  // Each report line goes out as soon as it ends: a terminal shows every step as it happens, and a
  // run that is stopped keeps the lines of what it finished. The report is a few lines per log, so
  // this costs nothing; std::cout stays tied to stdio for it.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // A write beyond the file size limit (ulimit -f) then fails with EFBIG and is reported like any
  // other write failure, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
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
