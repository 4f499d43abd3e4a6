#pragma once

#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "csv/byte_sink.h"
#include "decode/dbc.h"
#include "decode/decoded_data.h"
#include "framelog/can_message.h"

namespace tavrel {

/// The span from the first to the last frame time (timestamp_us / 1e6 as doubles) in seconds with
/// exactly two decimals, negative when the last frame is older ("-1.50").
std::string format_duration(std::uint64_t first_us, std::uint64_t last_us);

/// Holds one loaded CAN database and converts frame logs with it, reporting every stage on
/// `report` (standard output for the command line).
class FrameLogConverter {
 public:
  /// Loads the database at `dbc_path` and prints its message and signal counts. Throws DbcError
  /// when it cannot be loaded; nothing is printed then.
  explicit FrameLogConverter(const std::string& dbc_path, std::ostream& report = std::cout);

  /// One conversion of one frame log into `format` ("wide", "long", "message" or "raw").
  /// Returns normally on the early stops (no frames, nothing decoded, unknown format); throws on
  /// reading, date conversion or writing failures.
  void convert(const std::string& bin_path, const std::string& output_path,
               const std::string& format = "wide", bool apply_value_table = true,
               bool datetime_format = true);

  std::vector<CANMessage> read_bin_file(const std::string& bin_path);
  void to_raw_csv(std::span<const CANMessage> messages, const std::string& output_path);
  DecodedData decode_messages(std::span<const CANMessage> messages, bool apply_value_table = true);
  void to_wide_csv(const DecodedData& decoded_data, const std::string& output_path,
                   bool datetime_format = true);
  void to_long_csv(const DecodedData& decoded_data, const std::string& output_path,
                   bool datetime_format = true);
  void to_message_csv(const DecodedData& decoded_data, const std::string& output_dir,
                      bool datetime_format = true);

  const Database& db() const { return db_; }

  /// How the writers write their files from now on (compression of the per-message tables,
  /// threads); by default one thread and no compression.
  void set_output_options(const OutputOptions& options) { output_ = options; }

 private:
  Database db_;
  std::ostream& report_;
  OutputOptions output_;
};

}  // namespace tavrel
