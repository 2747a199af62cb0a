/*
 * Checks that normalize_lexically resolves `.` and `..` from the path's text alone, first over a
 * table and then against a real link.
 */
#include <gtest/gtest.h>

#include "platform/fs/entry.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform::fs {
namespace {

TEST(NormalizeLexicallyTest, Table) {
  // In "a/../../b" the first `..` cancels `a` and the second has nothing left to cancel, so it
  // stays: "../b". Below the root it is dropped instead: "/a/../../b" gives "/b".
  const std::pair<const char*, const char*> cases[] = {
      {"a/./b", "a/b"},
      {"./a", "a"},
      {"a/b/../c", "a/c"},
      {"a/b/../../c", "c"},
      {"a/..", ""},
      {".", ""},
      {"", ""},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"../../a/..", "../.."},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"/a/./b/", "/a/b"},
      {"a//b", "a/b"},
  };
  for (const auto& [input, expected] : cases) {
    // Compared as strings, because path equality would treat "a//b" and "a/b" as equal.
    EXPECT_EQ(normalize_lexically(input).string(), expected) << input;
  }
}

TEST(NormalizeLexicallyTest, NeverLooksAtTheDisk) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "real/deep");
  std::filesystem::create_directory_symlink(tmp / "real/deep", tmp / "link");
  // On disk link/.. is real; lexically it is the folder holding the link.
  EXPECT_EQ(normalize_lexically(tmp / "link/.."), tmp.path());
  EXPECT_EQ(normalize_lexically("missing/./x/.."), "missing");
}

}  // namespace
}  // namespace kivo::platform::fs
