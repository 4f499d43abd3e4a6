// File names of the per-message tables: safe on any file system, at most 255 bytes, one per message.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tables/message_tables.h"

namespace tavrel {
namespace {

std::vector<std::string> names_for(const std::vector<std::string>& names) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  return message_file_names(views);
}

TEST(MessageFileNames, ReplaceWhatAFileNameMustNotHold) {
  struct Case {
    std::string name, file;
  };
  const Case cases[] = {
      {"Engine", "Engine.csv"},
      {"A/B\\C", "A_B_C.csv"},
      {std::string("nul\0in", 6), "nul_in.csv"},
      {"tab\tnew\nline\x7f", "tab_new_line_.csv"},
      {".", "_.csv"},
      {"..", "_.csv"},
      {"", "_.csv"},
      {"...", "....csv"},  // not a special name: kept
      {"주차 상태", "주차 상태.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names_for({c.name}), std::vector<std::string>{c.file});
  }
}

TEST(MessageFileNames, CollidingNamesGetTheirOwnFiles) {
  EXPECT_EQ(names_for({"a/b", "a_b", "a\\b", "a_b~2", "Other"}),
            (std::vector<std::string>{"a_b.csv", "a_b~2.csv", "a_b~3.csv", "a_b~2~2.csv", "Other.csv"}));
  EXPECT_EQ(names_for({".", "..", ""}), (std::vector<std::string>{"_.csv", "_~2.csv", "_~3.csv"}));
}

// Names past 255 bytes are cut, never inside a UTF-8 character, and keep ".csv" after a digest of
// the whole name, so names that differ only past the cut still get different files.
TEST(MessageFileNames, LongNamesAreCutToFitWithADigest) {
  const std::string ascii_a = std::string(300, 'x') + "A";
  const std::string ascii_b = std::string(300, 'x') + "B";
  std::string hangul;
  for (int i = 0; i < 100; ++i) hangul += "한";  // 3 bytes each
  const std::string fits(251, 'y');              // 255 bytes with ".csv": kept whole
  const auto files = names_for({ascii_a, ascii_b, hangul, fits, ascii_a});
  ASSERT_EQ(files.size(), 5u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file.substr(file.size() - 4), ".csv");
  }
  EXPECT_EQ(files[0].substr(0, 242), std::string(242, 'x'));
  EXPECT_EQ(files[0].size(), 255u);
  EXPECT_NE(files[0], files[1]);
  // Room for 242 bytes before the digest: 80 whole Hangul characters (240 bytes), not 80⅔.
  EXPECT_EQ(files[2].substr(0, 240), hangul.substr(0, 240));
  EXPECT_EQ(files[2][240], '~');
  EXPECT_EQ(files[3], fits + ".csv");
  // The same long name twice: the second is cut further for its "~2".
  EXPECT_EQ(files[4], files[0].substr(0, 240) + files[0].substr(242, 9) + "~2.csv");

  // With room left for a compression ending, a name that fits alone is cut so that the ending fits.
  const std::vector<std::string_view> views = {fits};
  const auto zst = message_file_names(views, std::string_view(".zst").size());
  ASSERT_EQ(zst.size(), 1u);
  EXPECT_EQ(zst[0].size(), 251u);
  EXPECT_EQ(zst[0].substr(0, 238), fits.substr(0, 238));
  EXPECT_EQ(zst[0].substr(zst[0].size() - 4), ".csv");
}

}  // namespace
}  // namespace tavrel
