#include "framelog/frame_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>  // std::bad_alloc
#include <ostream>
#include <system_error>  // std::system_error

#include "framelog/file_reader.h"
#include "framelog/huge_pages.h"

namespace tavrel {

namespace {

template <typename T>
T little_endian(const std::uint8_t* bytes) {
  // The compiler turns this into one load on little-endian machines.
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
  // Every record has room for eight payload bytes: copy them all, then clear those past the DLC.
  std::uint64_t payload = little_endian<std::uint64_t>(record.data() + 13);
  const std::size_t size = message.data_size();
  if (size < MAX_DATA_SIZE) payload &= (std::uint64_t{1} << (8 * size)) - 1;
  for (std::size_t i = 0; i < MAX_DATA_SIZE; ++i) {
    message.payload[i] = static_cast<std::uint8_t>(payload >> (8 * i));
  }
  return message;
}

namespace {

/// Makes room for `count` more frames in `messages`, in huge pages where the list is large.
void reserve_frames(std::vector<CANMessage>& messages, std::size_t count) {
  if (messages.capacity() - messages.size() >= count) return;
  messages.reserve(messages.size() + count);
  advise_huge_pages(messages.data() + messages.size(), (messages.capacity() - messages.size()) * sizeof(CANMessage));
}

/// Appends the frames of `bytes`, a whole number of records.
void append_frames(std::vector<CANMessage>& messages, std::span<const std::uint8_t> bytes) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += STRUCT_SIZE) {
    messages.push_back(from_bytes(bytes.subspan(offset).first<STRUCT_SIZE>()));
  }
}

}  // namespace

std::vector<CANMessage> parse_frames(std::span<const std::uint8_t> bytes) {
  std::vector<CANMessage> messages;
  reserve_frames(messages, bytes.size() / STRUCT_SIZE);
  append_frames(messages, bytes.first(bytes.size() - bytes.size() % STRUCT_SIZE));
  return messages;
}

std::vector<CANMessage> read_bin_file(const std::string& bin_path, std::ostream& report) {
  // The log goes through a small buffer straight into the frame list: no copy of the whole file is
  // held next to the list, and the buffer stays in the cache while it is parsed.
  constexpr std::size_t PIECE_SIZE = STRUCT_SIZE * 8192;
  FileReader file(bin_path);
  std::vector<CANMessage> messages;
  try {
    reserve_frames(messages, file.size_hint() / STRUCT_SIZE);
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(PIECE_SIZE);
    std::size_t held = 0;  // bytes of an incomplete record carried over to the next piece
    for (;;) {
      const std::size_t n = file.read({piece.get() + held, PIECE_SIZE - held});
      if (n == 0) break;
      held += n;
      const std::size_t whole = held - held % STRUCT_SIZE;
      if (messages.capacity() - messages.size() < whole / STRUCT_SIZE) {
        reserve_frames(messages, std::max(whole / STRUCT_SIZE, messages.size()));  // a pipe: doubles
      }
      append_frames(messages, {piece.get(), whole});
      std::memmove(piece.get(), piece.get() + whole, held - whole);
      held -= whole;
    }
  } catch (const std::bad_alloc&) {
    throw std::system_error(ENOMEM, std::generic_category(),
                            "cannot read " + bin_path + " (" + std::to_string(messages.size()) +
                                " frames read, no memory for more)");
  }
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
