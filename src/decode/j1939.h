#pragma once

// SAE J1939 identifiers. A 29-bit identifier is, from the top: 3 bits of priority, the extended
// data page (EDP) and data page (DP) bits, the PDU format (PF) byte, the PDU specific (PS) byte and
// the sender's source address (SA). EDP, DP and PF, and PS only when PF >= 240 (PDU2, broadcast),
// form the parameter group number (PGN). When PF < 240 (PDU1), PS is the destination address and
// no part of the PGN.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::j1939 {

/// The largest 11-bit identifier. A frame log stores no extended flag, so a logged identifier up to
/// this value is taken as a standard frame's and never matched by PGN.
constexpr std::uint32_t MAX_STANDARD_ID = 0x7FF;
/// The largest 29-bit identifier; identifiers with higher bits set are no J1939 identifiers.
constexpr std::uint32_t MAX_EXTENDED_ID = 0x1FFF'FFFF;

/// Whether `can_id` can be a J1939 identifier: above the 11-bit range, within 29 bits.
constexpr bool is_j1939_id(std::uint32_t can_id) {
  return can_id > MAX_STANDARD_ID && can_id <= MAX_EXTENDED_ID;
}

/// The parameter group number of a 29-bit identifier: EDP, DP, PF and, for PF >= 240, PS.
constexpr std::uint32_t pgn_of(std::uint32_t can_id) {
  const std::uint32_t pgn = (can_id >> 8) & 0x3'FFFF;
  const std::uint32_t pdu_format = (pgn >> 8) & 0xFF;
  return pdu_format >= 240 ? pgn : pgn & 0x3'FF00;
}

constexpr std::uint8_t source_address_of(std::uint32_t can_id) { return static_cast<std::uint8_t>(can_id); }

constexpr std::uint8_t priority_of(std::uint32_t can_id) {
  return static_cast<std::uint8_t>((can_id >> 26) & 7);
}

/// The name of the series of a message's frames sent from a source address other than the one in
/// its DBC identifier: the message name, "_SA" and the address as two upper-case hexadecimal digits
/// ("EEC1_SA03"). Every output format names such a series this way.
inline std::string sender_series_name(std::string_view message_name, std::uint8_t source_address) {
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string name;
  name.reserve(message_name.size() + 5);
  name.append(message_name).append("_SA");
  name += HEX[source_address >> 4];
  name += HEX[source_address & 0xF];
  return name;
}

}  // namespace tavrel::j1939
