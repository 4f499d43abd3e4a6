#include "app/frame_log_converter.h"

#include <stdexcept>

#include "decode/decode_messages.h"
#include "framelog/frame_log.h"
#include "framelog/raw_table.h"
#include "tables/long_table.h"
#include "tables/message_tables.h"
#include "tables/wide_table.h"

namespace tavrel {
// Placeholder until implemented.
FrameLogConverter::FrameLogConverter(const std::string& dbc_path, std::ostream& report) : db_(load_dbc(dbc_path)), report_(report) {}
void FrameLogConverter::convert(const std::string&, const std::string&, const std::string&, bool, bool) { throw std::logic_error("not implemented"); }
std::vector<CANMessage> FrameLogConverter::read_bin_file(const std::string& bin_path) { return tavrel::read_bin_file(bin_path, report_); }
void FrameLogConverter::to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path) { tavrel::to_raw_csv(messages, output_path, report_); }
DecodedData FrameLogConverter::decode_messages(std::span<const CANMessage> messages, bool apply_value_table) { return tavrel::decode_messages(db_, messages, apply_value_table, report_); }
void FrameLogConverter::to_wide_csv(const DecodedData& d, const std::string& p, bool dt) { tavrel::to_wide_csv(d, p, dt, report_); }
void FrameLogConverter::to_long_csv(const DecodedData& d, const std::string& p, bool dt) { tavrel::to_long_csv(d, p, dt, report_); }
void FrameLogConverter::to_message_csv(const DecodedData& d, const std::string& p, bool dt) { tavrel::to_message_csv(d, p, dt, report_); }
}  // namespace tavrel
