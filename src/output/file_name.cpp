#include "output/file_name.h"

namespace tavrel {

std::size_t utf8_fit(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string fit_file_name(std::string_view name, std::string_view ending, std::size_t reserved) {
  const std::size_t room = MAX_FILE_NAME - ending.size() - reserved;
  std::string fitted(name.substr(0, utf8_fit(name, room)));
  fitted += ending;
  return fitted;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

}  // namespace tavrel
