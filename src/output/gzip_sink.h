#pragma once

#include <memory>
#include <string>

#include "output/byte_sink.h"

namespace tavrel {

/// A gzip sink into `fd` (see make_byte_sink): the text is compressed in chunks, on `workers`
/// threads of its own (0: on the caller's thread), into one gzip member whose bytes do not depend
/// on the number of workers.
std::unique_ptr<ByteSink> make_gzip_sink(int fd, std::string name, unsigned workers);

}  // namespace tavrel
