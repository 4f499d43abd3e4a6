#pragma once

#include <string>

#include "app/output_format.h"
#include "output/compression.h"

namespace tavrel {

/// Normalises a path text: repeated separators become one, "." parts are dropped, a trailing
/// separator is dropped, ".." stays as written, nothing is made absolute; an empty result is ".".
std::string normalize_path(const std::string& path);

/// The input's file name without its last extension ("a.b.bin" -> "a.b"; ".bin", "name" and
/// "name." are taken whole).
std::string output_stem(const std::string& input_path);

/// Where one input's output goes, given the format and the normalised -o path (the file-system
/// tests are made on every call). With `compression`, a file's name that does not end in ".gz" or
/// ".zst" gains that compression's ending (a folder of per-message tables keeps its name: its files
/// gain it), unless something other than a regular file stands there (/dev/null, /dev/stdout, a
/// FIFO: the name is kept and the writer compresses into it). A stem that names no directory of its
/// own (".", "..", "") gives the per-message folder "_".
std::string resolve_output(const std::string& input_path, const std::string& output, OutputFormat format,
                           Compression compression = Compression::None);

/// Whether anything (a file, a directory, ...) exists at `input_path`. A test that fails for
/// another reason than absence (permission denied along the path, a path through a regular file)
/// counts as absent.
bool input_exists(const std::string& input_path);

}  // namespace tavrel
