#pragma once

// J1939 in one place: which messages of a DBC are J1939 parameter groups (the attributes
// `VFrameFormat` and `ProtocolType`), the arithmetic of J1939 identifiers, and the names of the
// series of frames from other senders.
//
// SAE J1939 identifiers. A 29-bit identifier is, from the top: 3 bits of priority, the extended
// data page (EDP) and data page (DP) bits, the PDU format (PF) byte, the PDU specific (PS) byte and
// the sender's source address (SA). EDP, DP and PF, and PS only when PF >= 240 (PDU2, broadcast),
// form the parameter group number (PGN). When PF < 240 (PDU1), PS is the destination address and
// no part of the PGN.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
std::string sender_series_name(std::string_view message_name, std::uint8_t source_address);

// ---- Reading the DBC attributes that mark J1939 messages ----------------------------------------

/// The message attribute whose value J1939PG marks a message as a J1939 parameter group.
constexpr std::string_view FRAME_FORMAT_ATTRIBUTE = "VFrameFormat";
/// The file attribute whose value J1939 marks every message as one.
constexpr std::string_view PROTOCOL_ATTRIBUTE = "ProtocolType";

/// A value of one of the attributes that mark J1939 messages, as written: a string, or a number
/// (an enumeration's index).
struct AttributeValue {
  bool is_text = false;
  std::string text;
  std::uint64_t index = 0;
};

/// What the file says about J1939: the definitions, defaults and values of the message attribute
/// `VFrameFormat` and the file attribute `ProtocolType`.
struct Attributes {
  std::vector<std::string> frame_format_labels;  // BA_DEF_ BO_ "VFrameFormat" ENUM ...
  std::vector<std::string> protocol_labels;      // BA_DEF_ "ProtocolType" ENUM ..., if an enumeration
  std::optional<AttributeValue> frame_format_default;
  std::optional<AttributeValue> protocol_default;
  std::optional<AttributeValue> protocol;
  std::vector<std::pair<std::uint32_t, AttributeValue>> frame_formats;  // by DBC identifier
};

/// Whether each message, given by its DBC identifier (extended flag included) in file order, is a
/// J1939 parameter group: its own `VFrameFormat` value (the last one given for its identifier) or
/// else that attribute's default is J1939PG, or the file's `ProtocolType` is J1939.
std::vector<bool> parameter_groups(const Attributes& attributes, std::span<const std::uint32_t> dbc_ids);

}  // namespace tavrel::j1939
