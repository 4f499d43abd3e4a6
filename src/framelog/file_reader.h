#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

/// The whole file at `path`, read before anything is parsed. Regular files are read into a buffer of
/// their size; anything else (a pipe, a device) grows the buffer until the end of its data. Throws
/// std::system_error carrying the cause and "cannot read <path>".
std::vector<std::uint8_t> read_whole_file(const std::string& path);

}  // namespace tavrel
