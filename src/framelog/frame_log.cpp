#include "framelog/frame_log.h"

#include <charconv>
#include <ostream>

#include "framelog/file_reader.h"

namespace tavrel {

namespace {

template <typename T>
T little_endian(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | T{bytes[i]} << (8 * i));
  return value;
}

}  // namespace

CANMessage from_bytes(std::span<const std::uint8_t, STRUCT_SIZE> record) {
  CANMessage message;
  message.timestamp_us = little_endian<std::uint64_t>(record.data());
  message.can_id = little_endian<std::uint32_t>(record.data() + 8);
  message.dlc = record[12];
  const std::size_t size = message.data_size();
  for (std::size_t i = 0; i < size; ++i) message.payload[i] = record[13 + i];
  return message;
}

std::vector<CANMessage> parse_frames(std::span<const std::uint8_t> bytes) {
  std::vector<CANMessage> messages;
  messages.reserve(bytes.size() / STRUCT_SIZE);
  for (std::size_t offset = 0; bytes.size() - offset >= STRUCT_SIZE; offset += STRUCT_SIZE) {
    messages.push_back(from_bytes(bytes.subspan(offset).first<STRUCT_SIZE>()));
  }
  return messages;
}

std::vector<CANMessage> read_bin_file(const std::string& bin_path, std::ostream& report) {
  std::vector<CANMessage> messages = parse_frames(read_whole_file(bin_path));
  report << "✓ bin 파일 읽기 완료: " << bin_path << "\n"
         << "  - 총 메시지: " << messages.size() << "\n";
  return messages;
}

std::string to_string(const CANMessage& message) {
  char id[8];
  const char* id_end = std::to_chars(id, id + sizeof id, message.can_id, 16).ptr;
  std::string text = "CANMessage(id=0x";
  for (const char* p = id; p != id_end; ++p) text += static_cast<char>(*p >= 'a' ? *p - 'a' + 'A' : *p);
  text += ", dlc=" + std::to_string(message.dlc) + ", ts=" + std::to_string(message.timestamp_us) + ")";
  return text;
}

}  // namespace tavrel
