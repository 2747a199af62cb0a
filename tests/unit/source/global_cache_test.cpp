#include "source/global_cache.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::source {
namespace {

using test::TempDir;
using test::write_file;

TEST(GlobalCacheTest, OpeningCreatesBothFolders) {
  TempDir tmp;
  test::ScopedEnv dir("KIVO_CACHE_DIR", (tmp / "a/cache").string());
  Result<GlobalCache> cache = open_global_cache();
  ASSERT_TRUE(cache) << cache.error().message();
  EXPECT_EQ(cache->root, tmp / "a/cache");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/cache/archives"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/cache/git"));
}

TEST(GlobalCacheTest, OpeningFailsWhereAFileStands) {
  TempDir tmp;
  write_file(tmp / "cache", "not a folder");
  test::ScopedEnv dir("KIVO_CACHE_DIR", (tmp / "cache").string());
  Result<GlobalCache> cache = open_global_cache();
  ASSERT_FALSE(cache);
  const auto* io = cache.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->operation, "I/O operation");
  EXPECT_EQ(io->path, "<unknown>");
}

TEST(GlobalCacheTest, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  std::vector<Case> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {5ull * 1073741824 + 536870912, "5.5 GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
  }
}

TEST(GlobalCacheTest, SizeCountsRegularFilesOnlyAndFollowsNoLink) {
  TempDir tmp;
  write_file(tmp / "big/blob", std::string(5000, 'x'));
  write_file(tmp / "cache/a.txt", std::string(1000, 'a'));
  write_file(tmp / "cache/deep/er/b.txt", std::string(24, 'b'));
  std::filesystem::create_symlink(tmp / "big", tmp / "cache/linked-dir");
  std::filesystem::create_symlink(tmp / "big/blob", tmp / "cache/linked-file");
  EXPECT_EQ(directory_size(tmp / "cache"), 1024u);
  EXPECT_EQ(directory_size(tmp / "missing"), 0u);
}

TEST(GlobalCacheTest, ClearingRemovesEverythingInsideButTheFolderAndLinkTargets) {
  TempDir tmp;
  write_file(tmp / "keep/precious.txt", "not the cache's");
  write_file(tmp / "git/entry_1234/.git/HEAD", "ref");
  write_file(tmp / "git/entry.lock", "");
  std::filesystem::create_symlink(tmp / "keep", tmp / "git/link-to-dir");
  ASSERT_TRUE(clear_cache_dir(tmp / "git"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "git"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "git"));
  EXPECT_EQ(test::read_file(tmp / "keep/precious.txt"), "not the cache's");
  EXPECT_TRUE(clear_cache_dir(tmp / "missing"));
}

}  // namespace
}  // namespace kivo::source
