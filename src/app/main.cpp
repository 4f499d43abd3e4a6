#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Past a limit on file sizes (ulimit -f, a quota of that kind) a write should fail like one on a
  // full disk, reported with the file's name, instead of the signal ending the process on the spot.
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
