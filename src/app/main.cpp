#include <iostream>
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = tavrel::run(args, argc > 0 ? argv[0] : "tavrel2csv", std::cout, std::cerr);
  std::cout.flush();
  return status;
}
