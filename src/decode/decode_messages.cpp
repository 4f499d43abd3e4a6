#include "decode/decode_messages.h"

#include <stdexcept>

namespace tavrel {
// Placeholder until implemented.
DecodedData decode_messages(const Database&, std::span<const CANMessage>, bool, std::ostream&) { throw std::logic_error("not implemented"); }
}  // namespace tavrel
