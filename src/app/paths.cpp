#include "app/paths.h"

namespace tavrel {
// Placeholder until implemented.
std::string normalize_path(const std::string& path) { return path; }
std::string output_stem(const std::string& input_path) { return input_path; }
std::string resolve_output(const std::string&, const std::string& output, const std::string&) { return output; }
}  // namespace tavrel
