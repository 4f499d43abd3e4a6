#include "app/run.h"

namespace tavrel {

int run(const std::vector<std::string>&, const std::string&, std::ostream&, std::ostream&) { return 0; }

}  // namespace tavrel
