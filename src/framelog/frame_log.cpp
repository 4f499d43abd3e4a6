#include "framelog/frame_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <new>  // std::bad_alloc
#include <ostream>
#include <system_error>  // std::system_error

namespace tavrel {

namespace {

template <typename T>
T little_endian(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | T{bytes[i]} << (8 * i));
  return value;
}

/// Closes the descriptor on every way out of read_bin_file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void throw_read_error(int error, const std::string& bin_path) {
  throw std::system_error(error, std::generic_category(), "cannot read " + bin_path);
}

/// The whole file, read before anything is parsed. Regular files are read into a buffer of their
/// size; anything else (a pipe, a device) grows the buffer until the end of its data.
std::vector<std::uint8_t> read_whole_file(const std::string& bin_path) {
  int fd_value;
  do {
    fd_value = ::open(bin_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_value < 0 && errno == EINTR);
  if (fd_value < 0) throw_read_error(errno, bin_path);
  const FileDescriptor fd(fd_value);

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_read_error(errno, bin_path);
  if (S_ISDIR(info.st_mode)) throw_read_error(EISDIR, bin_path);

  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  try {
    bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 65536);
    for (;;) {
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_read_error(errno, bin_path);
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      // A regular file ends at its size; one more read would only confirm it.
      if (S_ISREG(info.st_mode) && used == static_cast<std::size_t>(info.st_size)) break;
    }
  } catch (const std::bad_alloc&) {
    throw std::system_error(ENOMEM, std::generic_category(),
                            "cannot read " + bin_path + " (" + std::to_string(info.st_size) + " bytes)");
  }
  bytes.resize(used);
  return bytes;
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
