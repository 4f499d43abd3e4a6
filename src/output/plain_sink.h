#pragma once

#include <memory>
#include <string>

#include "output/byte_sink.h"

namespace tavrel {

/// A sink that writes the bytes into `fd` as they are (see make_byte_sink).
std::unique_ptr<ByteSink> make_plain_sink(int fd, std::string name);

}  // namespace tavrel
