// Outputs written aside and renamed into place: whole files at the final name, the part written kept
// after a failure, direct writing where a rename cannot stand in.

#include "output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

void put(const OutputFile& out, const std::string& text) {
  ASSERT_EQ(::write(out.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = entry.is_symlink()
                                                  ? "-> " + fs::read_symlink(entry.path()).string()
                                              : entry.is_regular_file() ? read_file(entry.path())
                                                                        : "<other>";
  }
  return files;
}

// A new file and a file from an earlier run alike: nothing at the name changes before commit(),
// which puts the whole file there with the old file's permissions; no other file remains.
TEST(OutputFile, FileAppearsWholeAtItsNameOnlyWhenCommitted) {
  TempDir dir;
  write_file(dir / "old.csv", std::string("from the last run"));
  ::chmod((dir / "old.csv").c_str(), 0640);
  for (const char* name : {"new.csv", "old.csv"}) {
    SCOPED_TRACE(name);
    const auto before = files_in(dir.path());
    OutputFile out((dir / name).string());
    EXPECT_TRUE(out.aside());
    put(out, "complete");
    auto during = files_in(dir.path());
    EXPECT_EQ(during.size(), before.size() + 1);
    for (const auto& [file, bytes] : before) EXPECT_EQ(during[file], bytes) << file;
    out.commit();
    auto after = before;
    after[name] = "complete";
    EXPECT_EQ(files_in(dir.path()), after);
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir / "old.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// After a failure the part written is kept as NAME.partial, the old file stays, and the note says
// where the part is; the destructor does the same when a failure leaves without abandon().
TEST(OutputFile, PartWrittenBeforeAFailureIsKeptAsPartial) {
  TempDir dir;
  write_file(dir / "out.csv", std::string("from the last run"));
  {
    OutputFile out((dir / "out.csv").string());
    put(out, "cut mid-ro");
    EXPECT_EQ(out.abandon(), "the part written is kept as " + (dir / "out.csv.partial").string());
  }
  EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"out.csv", "from the last run"},
                                                                      {"out.csv.partial", "cut mid-ro"}}));
  {
    OutputFile out((dir / "out.csv").string());
    put(out, "second try");
  }
  EXPECT_EQ(read_file(dir / "out.csv.partial"), "second try");
  EXPECT_EQ(files_in(dir.path()).size(), 2u);

  try {
    throw_write_error(ENOSPC, "out.csv", "the part written is kept as out.csv.partial");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
    EXPECT_STREQ(
        e.what(),
        "cannot write out.csv: No space left on device (the part written is kept as out.csv.partial)");
  }
}

// A part is never kept over a protected file: it takes the first name NAME.N.partial where nothing
// is, leaving what stands at the others.
TEST(OutputFile, PartIsKeptUnderAFreeNameWhenNamePartialIsProtected) {
  TempDir dir;
  write_file(dir / "out.csv.partial", std::string("an input"));
  write_file(dir / "out.csv.2.partial", std::string("from an earlier failure"));
  const std::string protected_file = (dir / "out.csv.partial").string();
  {
    OutputFile out((dir / "out.csv").string(),
                   [&](const std::string& path) { return path == protected_file; });
    put(out, "part");
    EXPECT_EQ(out.abandon(), "the part written is kept as " + (dir / "out.csv.3.partial").string());
  }
  EXPECT_EQ(files_in(dir.path()),
            (std::map<std::string, std::string>{{"out.csv.partial", "an input"},
                                                {"out.csv.2.partial", "from an earlier failure"},
                                                {"out.csv.3.partial", "part"}}));
}

// Names at the limit of 255 bytes still get their temporary and partial files, cut to fit.
TEST(OutputFile, LongestNamesStillGetTemporaryAndPartialFiles) {
  TempDir dir;
  const std::string name = std::string(251, 'n') + ".csv";
  {
    OutputFile out((dir / name).string());
    put(out, "whole");
    out.commit();
  }
  EXPECT_EQ(read_file(dir / name), "whole");
  {
    OutputFile out((dir / name).string());
    put(out, "part");
    EXPECT_NE(out.abandon(), "");
  }
  const std::string partial = std::string(247, 'n') + ".partial";
  EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{name, "whole"}, {partial, "part"}}));
}

// What a rename cannot stand in for is written directly: devices, FIFOs, symbolic links (such as
// /proc/self/fd/N, a file the process has open, which a rename would take away from it).
TEST(OutputFile, OtherThanRegularFilesAreWrittenDirectly) {
  TempDir dir;
  {
    OutputFile out("/dev/null");
    EXPECT_FALSE(out.aside());
    put(out, "gone");
    out.commit();
    EXPECT_EQ(out.abandon(), "");
  }
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  fs::create_directory(dir / "data");
  write_file(dir / "data" / "real.csv", std::string("old"));
  fs::create_symlink("data/real.csv", dir / "link.csv");
  fs::create_symlink("data/made.csv", dir / "dangling.csv");
  for (const char* name : {"link.csv", "dangling.csv"}) {
    OutputFile out((dir / name).string());
    EXPECT_FALSE(out.aside());
    put(out, name);
    out.commit();
  }
  EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"data", "<other>"},
                                                                      {"fifo", "<other>"},
                                                                      {"link.csv", "-> data/real.csv"},
                                                                      {"dangling.csv", "-> data/made.csv"}}));
  EXPECT_EQ(files_in(dir / "data"),
            (std::map<std::string, std::string>{{"real.csv", "link.csv"}, {"made.csv", "dangling.csv"}}));

  // A file open on a descriptor, named through /proc: its bytes go to that very file.
  const int fd = ::open((dir / "open.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "report\n", 7), 7);
  {
    OutputFile out("/proc/self/fd/" + std::to_string(fd));
    EXPECT_FALSE(out.aside());
    put(out, "table");
    out.commit();
  }
  ::close(fd);
  EXPECT_EQ(read_file(dir / "open.csv"), "table");  // truncated and written, as O_TRUNC does
}

// The handler's clean-up removes the temporary files of open outputs and nothing else.
TEST(OutputFile, TemporaryFilesAreRemovedForASignalHandler) {
  TempDir dir;
  write_file(dir / "old.csv", std::string("old"));
  OutputFile first((dir / "old.csv").string());
  OutputFile second((dir / "new.csv").string());
  put(first, "a");
  EXPECT_EQ(files_in(dir.path()).size(), 3u);
  remove_temporary_files();
  EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"old.csv", "old"}}));
}

}  // namespace
}  // namespace tavrel
