#pragma once

// The CAN database model and its loader. The decode helper owns the details of this file; the
// names used by the rest of the program (Database::messages, find, Message::name/signals,
// Signal::name/value_table, load_dbc, parse_dbc, DbcError) stay as they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel {

/// A DBC that cannot be read: the message says which file and, for syntax errors, where
/// ("car.dbc:12:25: expected ')' after offset, found '['").
class DbcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
enum class ValueType : std::uint8_t { Integer, Float32, Float64 };

/// Labels by raw value (VAL_). Keys may be negative or wider than 32 bits.
struct ValueTable {
  std::vector<std::pair<std::int64_t, std::string>> entries;  // in file order
  bool empty() const { return entries.empty(); }
};

struct Signal {
  std::string name;
  std::uint16_t start_bit = 0;
  std::uint16_t length = 1;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  bool is_signed = false;
  ValueType value_type = ValueType::Integer;
  double factor = 1.0;
  double offset = 0.0;
  std::string factor_text = "1";  // as written in the DBC; exact scaling works from these
  std::string offset_text = "0";
  double minimum = 0.0;
  double maximum = 0.0;
  std::string unit;
  ValueTable value_table;
  // Multiplexing: see the decode helper's additions.
};

struct Message {
  std::string name;
  std::uint32_t frame_id = 0;  ///< identifier without the extended flag
  bool extended = false;       ///< bit 31 of the DBC identifier was set
  std::uint32_t size = 0;      ///< bytes
  std::vector<Signal> signals;
};

class Database {
 public:
  const std::vector<Message>& messages() const { return messages_; }
  /// The message a frame with this `can_id` (as stored in the log) belongs to, or nullptr.
  const Message* find(std::uint32_t can_id) const;
  std::size_t signal_count() const;

 private:
  friend class DbcBuilder;
  std::vector<Message> messages_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

/// Parses DBC text; `source_name` prefixes error messages.
Database parse_dbc(std::string_view text, std::string_view source_name);
/// Reads and parses the file at `path`; throws DbcError naming the file.
Database load_dbc(const std::string& path);

}  // namespace tavrel
