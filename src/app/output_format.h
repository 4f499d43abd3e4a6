#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrel {

/// The tables a conversion writes: every signal a column, one value a row, one file per message,
/// the undecoded frames, or the log's identifiers counted.
enum class OutputFormat : std::uint8_t { Wide, Long, Message, Raw, Ids };

/// Every format, in the order the help screen lists them.
inline constexpr std::array<OutputFormat, 5> OUTPUT_FORMATS = {
    OutputFormat::Wide, OutputFormat::Long, OutputFormat::Message, OutputFormat::Raw, OutputFormat::Ids};

/// The format's name on the command line: "wide", "long", "message", "raw", "ids".
std::string_view name_of(OutputFormat format);
/// The format of that name (case-sensitive); nullopt for any other text.
std::optional<OutputFormat> parse_output_format(std::string_view name);

}  // namespace tavrel
