/*
 * Runs the CSV writer against real files, mostly in temporary directories, and compares the bytes
 * on disk with text built by hand or by an uncompressed run. The usual path opens a CsvWriter,
 * fills cells through a CsvRow, finishes the row with end() and the file with close(), and reads
 * the file back after that. The order matters: a row left without end() does not reach the file,
 * and a writer destroyed without close() leaves its rows under a .partial name instead of the
 * requested one. write_many_rows() and many_rows() supply bulk data for the compression, threading
 * and disk-full tests.
 */
#include "csv/csv_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "csv/csv_row.h"
#include "output/compression.h"
#include "test_support.h"

namespace tavrel {
namespace {

using test::crlf;
using test::read_file;
using test::TempDir;

/// Rows of numbers and texts, many blocks' worth when there are enough of them.
void write_many_rows(CsvWriter& out, int rows) {
  // Every third text holds a comma and so takes the quoted path, while the integers run from -2000
  // to 1999 and start over after 4000 rows. Timestamps rise by 1250 per row, or 0.00125 in the
  // written cell, since 1'500'000 is written as 1.500000.
  for (int i = 0; i < rows; ++i) {
    CsvRow row(out);
    row.timestamp(1'700'000'000'000'000 + static_cast<std::uint64_t>(i) * 1'250);
    row.text(i % 3 == 0 ? "Engine, front" : "Gear");
    row.value(std::int64_t{i % 4000 - 2000});
    row.real(i * 0.25);
    row.end();
  }
}

/// What write_many_rows() writes.
std::string many_rows(int rows) {
  TempDir dir;
  {
    // The writer is closed before read_file() runs, because only close() leaves the table at
    // rows.csv. The name has no compression ending, so the returned text can serve as the
    // reference for compressed runs.
    CsvWriter out((dir / "rows.csv").string());
    write_many_rows(out, rows);
    out.close();
  }
  return read_file(dir / "rows.csv");
}

TEST(CsvWriter, QuotesOnlyCellsThatHoldCommaQuoteCrOrLf) {
  struct Case {
    std::string_view cell, written;
  };
  // Tabs, semicolons, inner blanks and single quotes do not call for quoting; the cell that has
  // them together with a comma is quoted for the comma. A quote inside a quoted cell is doubled,
  // so a cell of one quote becomes four characters.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\rbreak", "\"line\rbreak\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"엔진 속도", "엔진 속도"},
      {" blanks, tab\tand 'single' ", "\" blanks, tab\tand 'single' \""},
      {"semi;colon 'single' tab\t", "semi;colon 'single' tab\t"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    CsvWriter out((dir / "t.csv").string());
    CsvRow row(out);
    // The neighbours x and y show that the separators on both sides survive the quoting.
    row.text("x");
    row.text(c.cell);
    row.text("y");
    row.end();
    out.close();
    EXPECT_EQ(read_file(dir / "t.csv"), "x," + std::string(c.written) + ",y\r\n");
  }
}

TEST(CsvWriter, WritesEveryCellKindWithCommasAndCrLfAfterEveryRow) {
  TempDir dir;
  const auto path = dir / "cells.csv";
  CsvWriter out(path.string());
  CsvRow row(out);
  row.text("Timestamp");
  row.text("Value");
  row.end();
  // One CsvRow serves several rows: after end() the next cell starts a new line without a leading
  // comma.
  row.timestamp(1'500'000);
  row.value(std::numeric_limits<std::int64_t>::min());
  row.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  row.real(2000.0);
  row.real(1e-05);
  row.empty();
  row.empty_cells(2);
  row.plain("0x07B");
  row.end();
  // Three empty cells need two separators, hence the row ",,". In the row after it the empty first
  // cell still puts a comma before the number.
  row.empty_cells(3);
  row.end();
  row.empty();
  row.value(std::int64_t{-1});
  row.end();
  out.close();
  EXPECT_EQ(read_file(path),
            crlf({"Timestamp,Value",
                  "1.500000,-9223372036854775808,18446744073709551615,2000.0,1e-05,,,,0x07B", ",,", ",-1"}));
}

TEST(CsvWriter, KeepsEveryByteAcrossBufferBoundaries) {
  // Enough rows to fill the buffer many times over, with cells of every length straddling its
  // end, and one quoted cell larger than the whole buffer; on one thread and through the pipeline.
  TempDir dir;
  for (const unsigned threads : {1U, 3U}) {
    SCOPED_TRACE(threads);
    const auto path = dir / "big.csv";
    std::string expected;
    {
      CsvWriter out(path.string(), threads);
      CsvRow row(out);
      for (int i = 0; i < 40'000; ++i) {
        // Lengths run from 0 to 36 and letters through 26, so a pair repeats only after 37 * 26 =
        // 962 rows. For i = 38 the cell is a single 'm' and the expected row is 38,"m""q""",38.5.
        const std::string cell(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
        row.value(std::int64_t{i});
        row.text(cell + "\"q\"");
        row.real(i + 0.5);
        row.end();
        expected += std::to_string(i) + ",\"" + cell + "\"\"q\"\"\"," + std::to_string(i) + ".5\r\n";
        if (i == 20'000) {
          // The comma forces quoting of one cell of 6 * BUFFER_SIZE + 1 characters, so the writer
          // has to flush in the middle of a quoted cell.
          const std::string huge(3 * CsvWriter::BUFFER_SIZE, 'z');
          row.text(huge + "," + huge);
          row.end();
          expected += "\"" + huge + "," + huge + "\"\r\n";
        }
      }
      out.close();
    }
    const std::string written = read_file(path);
    // Sizes are compared first, so lost or doubled bytes are reported as two numbers.
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);  // not EXPECT_EQ: a diff of megabytes helps nobody
  }
}

TEST(CsvRow, FormedCellsRowsLongerThanTheBufferAndAbandonedRows) {
  TempDir dir;
  const auto path = dir / "rows.csv";
  const std::string label = "a \"b\"";
  const std::size_t columns = 2 * CsvWriter::BUFFER_SIZE + 3;
  {
    CsvWriter out(path.string());
    CsvCells names;
    // CsvCells forms cells ahead of the row: "M,1" is quoted here, and cells() below must pass the
    // text on without quoting it again.
    names.text("M,1");
    names.plain("S");
    {
      CsvRow row(out);
      row.cells(names.view());
      // This CellValue is built from the address of label, so label has to outlive the call. The
      // default CellValue gives an empty cell.
      row.value(CellValue{&label});
      row.value(CellValue{});
      row.end();
    }
    {
      // No end() is called, so neither cell may show up in the file. The scope destroys this row
      // before the next one starts on the same writer.
      CsvRow row(out);
      row.text("left unfinished");
      row.value(std::int64_t{7});
    }
    CsvRow row(out);
    row.plain("w");
    // Each empty cell brings one comma after w and the final 1 brings its own, which gives as many
    // commas as columns, followed by ",1".
    row.empty_cells(columns);
    row.unsigned_integer(1);
    row.end();
    out.close();
  }
  EXPECT_TRUE(read_file(path) == "\"M,1\",S,\"a \"\"b\"\"\",\r\nw" + std::string(columns, ',') + ",1\r\n");
}

TEST(CsvWriter, TruncatesAnExistingFile) {
  TempDir dir;
  const auto path = dir / "old.csv";
  // The old content is far longer than the five new bytes, so overwriting without truncating would
  // leave a tail of x.
  test::write_file(path, std::string(1000, 'x'));
  CsvWriter out(path.string());
  CsvRow row(out);
  row.text("new");
  row.end();
  out.close();
  EXPECT_EQ(read_file(path), "new\r\n");
}

TEST(CsvWriter, KeepsRowsWrittenBeforeAnAbandonedWriteAsPartial) {
  // A writer left by an exception keeps its rows, under a name nobody takes for a whole table; the
  // table of an earlier run stays. A compressed one also leaves its stream without an end.
  TempDir dir;
  const auto path = dir / "out.csv";
  test::write_file(path, std::string("earlier\r\n"));
  {
    // Without close() the destructor meets an unfinished table, just as it would while an
    // exception unwinds.
    CsvWriter out(path.string());
    CsvRow row(out);
    row.text("a");
    row.end();
  }
  EXPECT_EQ(read_file(path), "earlier\r\n");
  EXPECT_EQ(read_file(dir / "out.csv.partial"), "a\r\n");

  const std::string rows = many_rows(60'000);
  for (const std::string name : {"partial.csv.gz", "partial.csv.zst"}) {
    for (const unsigned threads : {1U, 3U}) {
      SCOPED_TRACE(name + " threads " + std::to_string(threads));
      {
        CsvWriter out((dir / name).string(), threads);
        write_many_rows(out, 60'000);
      }
      EXPECT_FALSE(std::filesystem::exists(dir / name));
      // Under its own ending again, for the tool that reads it.
      std::filesystem::rename(dir / (name + ".partial"), dir / ("cut-" + name));
      const test::RunResult result = test::decompress(dir / ("cut-" + name));
      // The missing stream end makes the tool report failure, even though it still prints the rows
      // it could read.
      EXPECT_NE(result.status, 0);
      EXPECT_EQ(rows.compare(0, result.out.size(), result.out), 0);  // the rows the tool shows are right
      // Empty output would also pass the prefix check above, so more than half of the bytes must
      // come back.
      EXPECT_GT(result.out.size(), rows.size() / 2);
    }
  }
}

TEST(CsvWriter, WritesTheSameCsvWhateverTheCompressionAndThreads) {
  // The bytes of a compressed file do not depend on the threads either.
  const std::string rows = many_rows(50'000);
  TempDir dir;
  for (const char* name : {"t.csv", "t.csv.gz", "t.csv.zst"}) {
    std::string first;
    // The one-thread run comes first and its bytes become the reference for the runs with 2 and 4
    // threads. The ending of the name, not an argument, picks the compression.
    for (const unsigned threads : {1U, 2U, 4U}) {
      SCOPED_TRACE(std::string(name) + " threads " + std::to_string(threads));
      const auto path = dir / name;
      CsvWriter out(path.string(), threads);
      write_many_rows(out, 50'000);
      out.close();
      const std::string bytes = read_file(path);
      if (compression_of(name) == Compression::None) {
        EXPECT_TRUE(bytes == rows);
      } else {
        const test::RunResult result = test::decompress(path);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == rows);
      }
      if (first.empty()) first = bytes;
      EXPECT_TRUE(bytes == first);
    }
  }
}

TEST(CsvWriter, FullDiskFailsNamingTheFile) {
  // Compressed files by names that lead to /dev/full.
  TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir / "full.csv.gz");
  std::filesystem::create_symlink("/dev/full", dir / "full.csv.zst");
  for (const std::string& path :
       {std::string("/dev/full"), (dir / "full.csv.gz").string(), (dir / "full.csv.zst").string()}) {
    for (const unsigned threads : {1U, 4U}) {
      for (const int rows : {1, 300'000}) {  // a few rows fail at close(), many while writing
        SCOPED_TRACE(path + " threads " + std::to_string(threads) + " rows " + std::to_string(rows));
        try {
          // When writing throws, unwinding destroys the row and then the writer, so neither
          // destructor may throw: a second exception would end the process.
          CsvWriter out(path, threads);
          write_many_rows(out, rows);
          out.close();
          ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
          EXPECT_EQ(e.code().value(), ENOSPC);
          // The message carries the path as it was given, so for the compressed cases it names the
          // link and not /dev/full.
          EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": No space left on device");
        }
      }
    }
  }
}

TEST(CsvWriter, FileThatCannotBeCreatedFailsNamingIt) {
  TempDir dir;
  struct Case {
    std::string path;
    int error;
  };
  // A missing parent directory gives ENOENT, and a path that is itself a directory gives EISDIR.
  const Case cases[] = {{(dir / "missing" / "out.csv").string(), ENOENT}, {dir.path().string(), EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      CsvWriter out(c.path);
      CsvRow row(out);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
      EXPECT_EQ(std::string(e.what()),
                "cannot create " + c.path + ": " + std::generic_category().message(c.error));
    }
  }
  // The writer must not create missing parent directories on its way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace tavrel
