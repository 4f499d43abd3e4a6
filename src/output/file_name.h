#pragma once

// Fitting names into the bytes a file name may have, without cutting a UTF-8 character.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel {

/// The bytes of one file name (a path component) on every common Linux file system.
inline constexpr std::size_t MAX_FILE_NAME = 255;

/// How many bytes of `text` to keep so that at most `max` remain and no UTF-8 character is cut:
/// `text.size()` when it fits, else `max` or less, back to the start of the character there.
std::size_t utf8_fit(std::string_view text, std::size_t max);

/// The folder part of `path` with its slash ("logs/" of "logs/trip.csv"); empty for a bare name, whose
/// folder is the current one.
std::string directory_of(const std::string& path);

/// `name` + `ending` as one file name of at most MAX_FILE_NAME bytes with `reserved` more after it:
/// `name` is cut (see utf8_fit) when the whole does not fit.
std::string fit_file_name(std::string_view name, std::string_view ending, std::size_t reserved = 0);

}  // namespace tavrel
