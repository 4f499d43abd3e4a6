#include "framelog/frame_log.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
CANMessage from_bytes(std::span<const std::uint8_t, STRUCT_SIZE>) { throw std::logic_error("not implemented"); }
std::vector<CANMessage> parse_frames(std::span<const std::uint8_t>) { throw std::logic_error("not implemented"); }
std::vector<CANMessage> read_bin_file(const std::string&, std::ostream&) { throw std::logic_error("not implemented"); }
std::string to_string(const CANMessage&) { throw std::logic_error("not implemented"); }
}  // namespace tavrel
