#pragma once

// The CAN database model and its loader. A Database is read once from a DBC file and then only
// read: its messages and signals in file order, each with its decode plan (decode_plan.h) worked
// out at load time (decoder.h decodes frames with it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decode/decode_plan.h"

namespace tavrel {

/// A DBC that cannot be read: the message says which file and, for syntax errors, where
/// ("car.dbc:12:25: expected ')' after offset, found '['").
class DbcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
enum class ValueType : std::uint8_t { Integer, Float32, Float64 };

/// Labels by raw value (VAL_). A key is any whole number from -2^63 to 2^64-1, so tables of signed
/// signals (negative keys) and of unsigned signals up to 64 bits are both held exactly. A negative
/// key never matches a raw value of an unsigned signal, whatever its width.
class ValueTable {
 public:
  /// Sets the label of `key`; a key set twice keeps its last label.
  void set(std::int64_t key, std::string label);
  void set(std::uint64_t key, std::string label);

  /// The label of a raw value, or nullptr. The pointer stays valid as long as the table does.
  const std::string* find(std::int64_t raw) const noexcept;
  const std::string* find(std::uint64_t raw) const noexcept;

  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }

 private:
  struct Key {
    std::uint64_t bits = 0;  // the key in two's complement
    bool negative = false;   // the key is below zero
  };
  void set(Key key, std::string label);
  const std::string* find(Key key) const noexcept;
  // Sorted by (negative, bits); the labels beside them, so a lookup only touches the keys.
  std::vector<Key> keys_;
  std::vector<std::string> labels_;
  // The keys are exactly 0, 1, ..., size() - 1, as in most tables: a label is then found by its
  // index, without a search.
  bool dense_ = false;
};

struct Signal {
  std::string name;
  std::uint16_t start_bit = 0;  ///< little-endian: the LSB; big-endian: the MSB (sawtooth numbering)
  std::uint16_t length = 1;     ///< 1 to 64 bits
  ByteOrder byte_order = ByteOrder::LittleEndian;
  bool is_signed = false;
  ValueType value_type = ValueType::Integer;
  /// Factor and offset as written in the DBC (decimal text, sign included): scaling works from
  /// their digits exactly; plan_message derives the rest.
  std::string factor = "1";
  std::string offset = "0";
  double minimum = 0.0;
  double maximum = 0.0;
  std::string unit;
  ValueTable value_table;

  // Multiplexing as written: "M" makes a multiplexor; "m3" a signal carried when its multiplexor's
  // raw value is 3; "m3M" both. SG_MUL_VAL_ names the multiplexor and replaces the value by ranges.
  bool is_multiplexor = false;
  std::optional<std::uint64_t> multiplexer_value;
  std::string multiplexor_name;      ///< from SG_MUL_VAL_; empty: the message's multiplexor
  std::vector<MuxRange> mux_ranges;  ///< from SG_MUL_VAL_

  SignalPlan plan;
};

struct Message {
  std::string name;
  std::uint32_t frame_id = 0;  ///< identifier without the extended flag
  bool extended = false;       ///< bit 31 of the DBC identifier was set
  std::uint32_t size = 0;      ///< bytes
  std::vector<Signal> signals;

  MessagePlan plan;
};

class Database {
 public:
  const std::vector<Message>& messages() const { return messages_; }
  /// The message a frame with this `can_id` (as stored in the log) belongs to, or nullptr: the
  /// message whose frame identifier (DBC identifier without bit 31) equals `can_id`, no bits masked
  /// from `can_id`. When several messages share an identifier, the last one in the file wins.
  const Message* find(std::uint32_t can_id) const;
  std::size_t signal_count() const;

 private:
  friend class DbcBuilder;
  std::vector<Message> messages_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

/// Turns parsed messages into a Database: works out every decode plan and the identifier index.
class DbcBuilder {
 public:
  static Database build(std::vector<Message> messages);
};

/// Parses DBC text (UTF-8 with or without byte-order mark, else read as Windows-1252);
/// `source_name` prefixes error messages.
Database parse_dbc(std::string_view text, std::string_view source_name);
/// Reads and parses the file at `path`; throws DbcError naming the file.
Database load_dbc(const std::string& path);

}  // namespace tavrel
