/*
 * Checks how the converter turns command-line paths into output paths, and when it accepts an
 * input as existing. Normalising and stem extraction are tested as text rules through tables of
 * input and expected result. Output resolution builds on the stem and also depends on the format,
 * the compression and what the file system holds at the output path, so those tests work in their
 * own temporary folder. Inputs given to the resolver are never created, since only their names
 * matter there.
 */
#include "app/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Empty and "." components are dropped, so "a/./b/." becomes "a/b". A ".." stays, because behind a
// symlink "a/.." need not be the current folder. When nothing is left the result is "." for a
// relative path and "/" for an absolute one.
TEST(Paths, NormalisesSeparatorsAndDotsWithoutResolving) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"././/.", "."},
      {"out.csv", "out.csv"},
      {"./out.csv", "out.csv"},
      {"csv_files/", "csv_files"},
      {"a//b///c.bin", "a/b/c.bin"},
      {"a/./b/.", "a/b"},
      {"../x/../y.bin", "../x/../y.bin"},
      {"a/..", "a/.."},
      {"..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"/tmp//x/", "/tmp/x"},
      {"/./tmp", "/tmp"},
      {".hidden/.bin", ".hidden/.bin"},
      {"...", "..."},
  };
  for (const Case& c : cases) {
    // The quotes keep the empty input visible in a failure message.
    SCOPED_TRACE("'" + c.in + "'");
    EXPECT_EQ(normalize_path(c.in), c.out);
  }
}

// A dot starts an extension only inside the last component, and neither as its first nor its last
// character: ".bin" and "name." stay whole, "a..bin" gives "a.", and the dot in "dir.x/name" is
// ignored.
TEST(Paths, StemDropsOnlyARealLastExtension) {
  struct Case {
    std::string in, stem;
  };
  const Case cases[] = {
      {"data.bin", "data"},   {"a.b.bin", "a.b"},
      {"dir.x/name", "name"}, {"logs/2024.03.15.bin", "2024.03.15"},
      {".bin", ".bin"},       {"dir/.bin", ".bin"},
      {"name", "name"},       {"name.", "name."},
      {"a..bin", "a."},       {"/abs/trip.BIN", "trip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(output_stem(c.in), c.stem);
  }
}

TEST(Paths, ResolvesOutputByFormatAndWhatExistsAtOutput) {
  TempDir tmp;
  const std::string root = tmp.path().string();
  // Only outdir and existing.csv exist. Other outputs under root, such as csv_files, are absent,
  // so single-file formats take them as the table's own name.
  fs::create_directories(tmp / "outdir");
  test::write_file(tmp / "existing.csv", std::string("x"));
  struct Case {
    std::string input, output, format, expected;
  };
  const Case cases[] = {
      // Single-file formats: an existing directory sends the table beside the input.
      {"logs/data.bin", root + "/outdir", "wide", "logs/data.csv"},
      {"data.bin", root + "/outdir", "raw", "data.csv"},
      {"/abs/a.b.bin", root + "/outdir", "long", "/abs/a.b.csv"},
      {"../up/.bin", root + "/outdir", "wide", "../up/.bin.csv"},
      {"data.bin", root + "/existing.csv", "wide", root + "/existing.csv"},
      {"data.bin", root + "/csv_files", "raw", root + "/csv_files"},
      {"data.bin", root + "/new/out.csv", "long", root + "/new/out.csv"},
      // The message format: a directory per input, beside an existing file named by -o.
      {"logs/data.bin", root + "/existing.csv", "message", root + "/data"},
      {"logs/a.bin", root + "/outdir", "message", root + "/outdir/a"},
      {"b.bin", root + "/csv_files", "message", root + "/csv_files/b"},
      {"b.bin", ".", "message", "b"},
      {"b", "out", "message", "out/b"},
      {"x.bin", "/", "message", "/x"},
      // A test that fails because a component is a regular file counts as "not there".
      {"x.bin", root + "/existing.csv/sub", "message", root + "/existing.csv/sub/x"},
      {"x.bin", root + "/existing.csv/sub", "wide", root + "/existing.csv/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.input + " -> " + c.output);
    // The dereference needs every format in the table to be a name the parser accepts.
    EXPECT_EQ(resolve_output(c.input, c.output, *parse_output_format(c.format)), c.expected);
  }
}

// An ending already present is kept even if it belongs to the other compression: out.csv.gz stays
// as it is under Zstd. With None nothing is added or removed.
TEST(Paths, CompressionAddsItsEndingToFileNamesWithoutOne) {
  TempDir tmp;
  const std::string root = tmp.path().string();
  fs::create_directories(tmp / "outdir");
  struct Case {
    std::string output, format;
    Compression compression;
    std::string expected;
  };
  const Case cases[] = {
      {root + "/outdir", "wide", Compression::Zstd, "logs/data.csv.zst"},
      {root + "/outdir", "raw", Compression::Gzip, "logs/data.csv.gz"},
      {root + "/out.csv", "long", Compression::Gzip, root + "/out.csv.gz"},
      {root + "/out.csv.gz", "long", Compression::Zstd, root + "/out.csv.gz"},
      {root + "/out.zst", "wide", Compression::None, root + "/out.zst"},
      {root + "/out.csv", "wide", Compression::None, root + "/out.csv"},
      // The per-message tables' folder keeps its name; the files in it gain the ending.
      {root + "/outdir", "message", Compression::Gzip, root + "/outdir/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " -> " + c.output);
    EXPECT_EQ(resolve_output("logs/data.bin", c.output, *parse_output_format(c.format), c.compression),
              c.expected);
  }
}

// The same call gives two answers once the folder appears between them, so a result remembered
// from the first call would fail here.
TEST(Paths, ResolutionLooksAtTheFileSystemAfreshEachTime) {
  TempDir tmp;
  const std::string out = (tmp / "out").string();
  EXPECT_EQ(resolve_output("d/a.bin", out, OutputFormat::Wide), out);
  fs::create_directory(out);
  EXPECT_EQ(resolve_output("d/a.bin", out, OutputFormat::Wide), "d/a.csv");
}

TEST(Paths, InputExistsForAnyEntryAndNotWhenTheTestFails) {
  TempDir tmp;
  test::write_file(tmp / "file.bin", std::string());
  fs::create_directory(tmp / "dir");
  EXPECT_TRUE(input_exists((tmp / "file.bin").string()));
  EXPECT_TRUE(input_exists((tmp / "dir").string()));
  EXPECT_FALSE(input_exists((tmp / "missing.bin").string()));
  EXPECT_FALSE(input_exists((tmp / "file.bin/inner.bin").string()));  // ENOTDIR
  EXPECT_FALSE(input_exists(""));
  // The link itself exists but its target does not, so the check must follow links.
  fs::create_symlink(tmp / "missing.bin", tmp / "dangling.bin");
  EXPECT_FALSE(input_exists((tmp / "dangling.bin").string()));
  if (::geteuid() != 0) {  // root passes every permission check
    fs::create_directory(tmp / "locked");
    test::write_file(tmp / "locked" / "x.bin", std::string());
    // Without search permission on the folder, looking up x.bin fails although the file is there,
    // and that failure counts as absent.
    fs::permissions(tmp / "locked", fs::perms::none);
    EXPECT_FALSE(input_exists((tmp / "locked" / "x.bin").string()));
    // Permissions must come back, or a user other than root could not empty the folder afterwards.
    // The check above is an EXPECT, so this line runs even when it fails.
    fs::permissions(tmp / "locked", fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace tavrel
