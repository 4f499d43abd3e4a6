#pragma once

#include <cstddef>

namespace tavrel {

/// Asks the kernel to back the 2 MiB-aligned part of [data, data + bytes) with transparent huge
/// pages. Call it on a large buffer before its first use: the frame list and the decoded table of a
/// long log are hundreds of megabytes written once, and filling them in 4 KiB pages costs one page
/// fault per page, which on virtual machines takes longer than decoding the frames that fill it.
/// Only advice: where huge pages are unavailable nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace tavrel
