#pragma once

// Putting bytes into a file descriptor, and the message when that fails.

#include <cstddef>
#include <string>

namespace tavrel {

/// Writes all of `data` to `fd`, resuming after interruptions and partial writes. Returns 0 or the
/// errno of the failure.
int write_fully(int fd, const char* data, std::size_t size) noexcept;

/// Throws std::system_error for `error` as "cannot write {name}: {reason}".
[[noreturn]] void throw_write_error(int error, const std::string& name);

}  // namespace tavrel
