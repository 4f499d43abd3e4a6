#pragma once

// The words of the console report for what the stages below the program report as facts
// (io/report.h), and the names of the stages on the progress line (io/progress.h).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "decode/j1939_transport.h"
#include "io/progress.h"
#include "io/report.h"

namespace tavrel {

/// Writes the report lines of the stages' facts to a stream, one line or a few per fact.
class ConsoleReport final : public ReportSink {
 public:
  explicit ConsoleReport(std::ostream& out) : out_(out) {}

  void log_read(const std::string& path, std::uint64_t frames, std::uint64_t undated) override;
  void frames_decoded(std::uint64_t decoded, std::uint64_t frames) override;
  void table_written(Stage table, const std::string& path, std::uint64_t rows,
                     std::uint64_t signals) override;
  void message_tables_written(const std::string& dir, std::uint64_t files) override;
  void message_file_renamed(std::string_view name, std::string_view file) override;

 private:
  std::ostream& out_;
};

/// The report line on a log's J1939 transport sessions: how many were reassembled, how many of
/// those `decoded`, and how many were dropped, with why.
std::string transport_line(const j1939::TransportCounts& counts, std::size_t decoded);

/// The name of a stage on the progress line ("디코딩", "Wide CSV").
std::string_view stage_name(Stage stage);
/// What a stage counts, on the progress line: "값" (values) for the long table, else "프레임".
std::string_view stage_unit(Stage stage);

}  // namespace tavrel
