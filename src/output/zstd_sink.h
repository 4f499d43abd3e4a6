#pragma once

#include <memory>
#include <string>

#include "output/byte_sink.h"

namespace tavrel {

/// A zstd sink into `fd` (see make_byte_sink): one frame with a content checksum, compressed on
/// the caller's thread.
std::unique_ptr<ByteSink> make_zstd_sink(int fd, std::string name);

}  // namespace tavrel
