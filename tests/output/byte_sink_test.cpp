/*
 * Runs the plain, gzip and zstd byte sinks against real file descriptors and checks what reaches
 * the file. The usual path is generated rows, cut into uneven pieces, written to a sink from
 * make_byte_sink, then ended by finish() or abandon(). The file is closed before it is read back,
 * either raw or through a decompressor. The sink gets only a descriptor and a name, so File owns
 * the descriptor and has to outlive the sink. Further tests cover write errors and the choice of
 * compression from a path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "output/compression.h"
#include "test_support.h"

namespace tavrel {
namespace {

using test::decompress;
using test::read_file;
using test::TempDir;

/// Rows that compress like real tables do: repeating names, changing digits.
std::string sample_rows(std::size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) {
    // Seconds advance once in seven rows, and the fraction stays within 100000 to 999999, so it
    // has six digits without padding. The unsigned product wraps harmlessly and scatters the
    // values: row 0 ends in 0.25, row 1 in 3761.25.
    text += std::to_string(1'700'000'000 + i / 7) + "." + std::to_string(100'000 + i * 37 % 900'000) +
            ",EngineData,RPM," + std::to_string(i * 2'654'435'761U % 8000) + ".25\r\n";
  }
  // The loop stops at or past the size, so the last row is usually cut in the middle; callers get
  // exactly `size` bytes.
  text.resize(size);
  return text;
}

/// An open file that closes itself.
class File {
 public:
  // O_TRUNC matters because cases with different worker counts reuse one path: bytes of a longer
  // earlier run must not remain behind the new ones.
  explicit File(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    // A throw here leaves the object unconstructed, so the destructor never closes a negative
    // descriptor.
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  }
  ~File() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// Writes `text` into the sink in pieces of many sizes, as a writer's blocks and odd cells would.
void write_in_pieces(ByteSink& sink, std::string_view text) {
  // The sizes repeat in this order until the text runs out, and the last piece is clipped. Ten
  // bytes go out as 1, 7 and 2; an empty text makes no write at all.
  const std::size_t pieces[] = {1, 7, 65'536, 300'000, 2, 1'048'576, 12'345};
  for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
    const std::size_t n = std::min(pieces[i % std::size(pieces)], text.size() - at);
    sink.write(text.data() + at, n);
    at += n;
  }
}

/// What libzstd decodes of a zstd file, whole or cut short.
std::string zstd_decoded(const std::string& compressed) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  std::string decoded;
  char out[1 << 16];
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  for (;;) {
    ZSTD_outBuffer buffer{out, sizeof out, 0};
    // An error ends the decoding but keeps what earlier rounds appended, so a damaged tail does
    // not hide the rows before it.
    if (ZSTD_isError(ZSTD_decompressStream(context.get(), &buffer, &in))) break;
    decoded.append(out, buffer.pos);
    // A full output buffer may mean that the decoder still holds data, so the loop goes round
    // again even with no input left. A frame cut short also ends here, without an error.
    if (in.pos == in.size && buffer.pos < buffer.size) break;  // all read, all given out
  }
  return decoded;
}

// The name serves as the file name and, in the full disk test, as the name expected in the error
// message.
struct SinkCase {
  Compression compression;
  unsigned workers;
  const char* name;
};
const SinkCase SINK_CASES[] = {{Compression::None, 0, "t.csv"},
                               {Compression::Gzip, 0, "t.csv.gz"},
                               {Compression::Gzip, 2, "t.csv.gz"},
                               {Compression::Zstd, 0, "t.csv.zst"},
                               {Compression::Zstd, 2, "t.csv.zst"}};

TEST(ByteSink, CompressedFilesDecompressToEveryByteWritten) {
  const std::string text = sample_rows(3'000'000);
  TempDir dir;
  for (const SinkCase& c : SINK_CASES) {
    SCOPED_TRACE(std::string(c.name) + " workers " + std::to_string(c.workers));
    const auto path = dir / c.name;
    {
      // Declared before the sink, so it is destroyed after it: the descriptor stays open for as
      // long as the sink exists, and is closed before the file is read.
      File file(path.string());
      const auto sink = make_byte_sink(file.fd(), path.string(), c.compression, c.workers);
      write_in_pieces(*sink, text);
      sink->finish();
    }
    if (c.compression == Compression::None) {
      EXPECT_TRUE(read_file(path) == text);
      continue;
    }
    const test::RunResult result = decompress(path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.size(), text.size());
    EXPECT_TRUE(result.out == text);  // not EXPECT_EQ: a diff of megabytes helps nobody
    // The 3,000,000 bytes must shrink to less than 600,000, which data merely stored in a valid
    // container would not.
    EXPECT_LT(std::filesystem::file_size(path), text.size() / 5);
  }
}

TEST(ByteSink, EmptyCompressedFileIsAnEmptyStream) {
  TempDir dir;
  for (const char* name : {"e.csv.gz", "e.csv.zst"}) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    {
      File file(path.string());
      // No write comes before finish(), so finish() alone has to leave a stream that the
      // decompressor accepts with status 0.
      make_byte_sink(file.fd(), name, compression_of(name))->finish();
    }
    const test::RunResult result = decompress(path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(ByteSink, CompressedBytesDoNotDependOnTheNumberOfWorkers) {
  // Large enough for many gzip chunks, compressed side by side; zstd takes no workers of its own
  // and must not change with the number asked for either.
  const std::string text = sample_rows(20'000'000);
  TempDir dir;
  struct Case {
    Compression compression;
    std::vector<unsigned> workers;
  };
  for (const Case& c : {Case{Compression::Gzip, {0, 1, 3}}, Case{Compression::Zstd, {0, 1, 3}}}) {
    std::string first;
    for (const unsigned workers : c.workers) {
      const auto path = dir / (c.compression == Compression::Gzip ? "w.csv.gz" : "w.csv.zst");
      SCOPED_TRACE(path.string() + " workers " + std::to_string(workers));
      {
        File file(path.string());
        const auto sink = make_byte_sink(file.fd(), path.string(), c.compression, workers);
        write_in_pieces(*sink, text);
        sink->finish();
      }
      const std::string bytes = read_file(path);
      // The run with 0 workers comes first and becomes the reference for the runs with 1 and 3.
      if (first.empty()) {
        first = bytes;
      } else {
        EXPECT_TRUE(bytes == first);
      }
    }
  }
}

TEST(ByteSink, AbandonedCompressedFileKeepsItsRowsButReadsAsCutShort) {
  const std::string text = sample_rows(1'000'000);
  TempDir dir;
  for (const SinkCase& c : SINK_CASES) {
    // Plain text has no end marker, so a reader could not tell that it was cut short.
    if (c.compression == Compression::None) continue;
    SCOPED_TRACE(std::string(c.name) + " workers " + std::to_string(c.workers));
    const auto path = dir / c.name;
    {
      File file(path.string());
      const auto sink = make_byte_sink(file.fd(), path.string(), c.compression, c.workers);
      write_in_pieces(*sink, text);
      sink->abandon();
    }
    const test::RunResult result = decompress(path);
    // Without finish() the stream must lack its proper end, so that a reader notices, although all
    // the rows can still be decoded.
    EXPECT_NE(result.status, 0);
    // The zstd tool holds back the last piece it decoded when the frame is cut short; the library
    // shows that every row is there.
    const std::string decoded =
        c.compression == Compression::Gzip ? result.out : zstd_decoded(read_file(path));
    EXPECT_TRUE(decoded == text) << decoded.size() << " of " << text.size() << " bytes";
  }
}

TEST(ByteSink, FullDiskFailsNamingTheFile) {
  const std::string text = sample_rows(2'000'000);
  for (const SinkCase& c : SINK_CASES) {
    for (const std::size_t size : {std::size_t{10}, text.size()}) {  // fails at finish, while writing
      SCOPED_TRACE(std::string(c.name) + " workers " + std::to_string(c.workers) + " size " +
                   std::to_string(size));
      // Linux's /dev/full accepts being opened but fails writes with ENOSPC.
      File full("/dev/full");
      // The sink is given the case's name instead of /dev/full, so the message checked below shows
      // that errors use the name passed in.
      const auto sink = make_byte_sink(full.fd(), c.name, c.compression, c.workers);
      try {
        write_in_pieces(*sink, std::string_view(text).substr(0, size));
        sink->finish();
        ADD_FAILURE() << "no error";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
        EXPECT_EQ(std::string(e.what()), "cannot write " + std::string(c.name) + ": No space left on device");
      }
      sink->abandon();  // the way out of the failure: quiet
    }
  }
}

TEST(ByteSink, CompressionFollowsTheNameEnding) {
  struct Case {
    std::string_view path;
    Compression compression;
  };
  // The near misses pin the rule down: the ending counts, not a suffix in the middle or in a
  // directory; case matters; the dot is needed, so .tgz is plain; and .zstd is not .zst.
  const Case cases[] = {{"out.csv.gz", Compression::Gzip}, {"dir.zst/out.csv.zst", Compression::Zstd},
                        {"out.csv", Compression::None},    {"out.gz.csv", Compression::None},
                        {"out.tgz", Compression::None},    {"out.csv.GZ", Compression::None},
                        {"out.zstd", Compression::None},   {"", Compression::None}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(compression_of(c.path), c.compression);
  }
  EXPECT_EQ(compression_suffix(Compression::Gzip), ".gz");
  EXPECT_EQ(compression_suffix(Compression::Zstd), ".zst");
  EXPECT_EQ(compression_suffix(Compression::None), "");
}

}  // namespace
}  // namespace tavrel
