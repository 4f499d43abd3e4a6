#include "app/console_report.h"

#include <ostream>
#include <utility>

#include "csv/cells.h"

namespace tavrel {

namespace {

// A message name in the report: control characters as \xNN, so they reach no terminal.
std::string printable(std::string_view name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += format_hex(byte, 2);
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

void ConsoleReport::log_read(const std::string& path, std::uint64_t frames, std::uint64_t undated) {
  out_ << "✓ bin 파일 읽기 완료: " << path << "\n"
       << "  - 총 메시지: " << frames << "\n";
  if (undated > 0) out_ << "  - 날짜 범위(1~9999년) 밖 메시지: " << undated << "\n";
}

void ConsoleReport::frames_decoded(std::uint64_t decoded, std::uint64_t frames) {
  out_ << "✓ 메시지 디코딩 완료: " << decoded << "/" << frames << " 개\n";
}

void ConsoleReport::table_written(Stage table, const std::string& path, std::uint64_t rows,
                                  std::uint64_t signals) {
  out_ << "✓ " << stage_name(table) << " 생성 완료: " << path << '\n' << "  - 행 수: " << rows << '\n';
  if (table == Stage::WideCsv) out_ << "  - 시그널 수: " << signals << '\n';
}

void ConsoleReport::message_tables_written(const std::string& dir, std::uint64_t files) {
  out_ << "✓ 메시지별 CSV 생성 완료: " << dir << '\n' << "  - 파일 수: " << files << '\n';
}

void ConsoleReport::message_file_renamed(std::string_view name, std::string_view file) {
  out_ << "  - 파일 이름 변경: " << printable(name) << " → " << file << '\n';
}

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Reading:
      return "읽기";
    case Stage::Sorting:
      return "정렬";
    case Stage::Decoding:
      return "디코딩";
    case Stage::RawCsv:
      return "Raw CSV";
    case Stage::WideCsv:
      return "Wide CSV";
    case Stage::LongCsv:
      return "Long CSV";
    case Stage::MessageCsv:
      break;
  }
  return "메시지별 CSV";
}

std::string_view stage_unit(Stage stage) { return stage == Stage::LongCsv ? "값" : "프레임"; }

std::string transport_line(const j1939::TransportCounts& counts, std::size_t decoded) {
  std::string line = "  - J1939 다중 패킷 메시지: 재조립 " + std::to_string(counts.reassembled) +
                     " 개 (디코딩 " + std::to_string(decoded) + " 개), 버림 " +
                     std::to_string(counts.dropped()) + " 개";
  const std::pair<std::size_t, const char*> reasons[] = {
      {counts.out_of_order, "패킷 누락·중복·순서 오류"},
      {counts.interrupted, "같은 송신자의 새 알림"},
      {counts.aborted, "연결 중단(Abort)"},
      {counts.timed_out, "시간 초과"},
      {counts.too_large, "1785바이트 초과"},
      {counts.bad_announcement, "잘못된 알림"},
      {counts.unfinished, "미완료"},
  };
  const char* separator = " (";
  for (const auto& [count, reason] : reasons) {
    if (count == 0) continue;
    line.append(separator).append(reason).append(" ").append(std::to_string(count));
    separator = ", ";
  }
  if (counts.dropped() > 0) line += ")";
  return line;
}

}  // namespace tavrel
