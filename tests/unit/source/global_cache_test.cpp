/*
 * Exercises the on-disk cache against real folders: opening it, measuring it, emptying it and
 * deciding whether a root may be cleaned at all. Every test builds its own tree in a TempDir. The
 * opening tests reach theirs through KIVO_CACHE_DIR, while the others hand paths straight to the
 * function under test. Symbolic links run through several tests, because neither measuring nor
 * clearing may reach what a link points to.
 */
#include "source/global_cache.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::source {
namespace {

using test::TempDir;
using test::write_file;

TEST(GlobalCacheTest, OpeningCreatesBothFolders) {
  TempDir tmp;
  // Not even the parent `a` exists, so opening has to create the whole chain of folders and not
  // just the last one.
  test::ScopedEnv dir("KIVO_CACHE_DIR", (tmp / "a/cache").string());
  Result<GlobalCache> cache = open_global_cache();
  ASSERT_TRUE(cache) << cache.error().message();
  EXPECT_EQ(cache->root, tmp / "a/cache");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/cache/archives"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/cache/git"));
}

TEST(GlobalCacheTest, OpeningFailsWhereAFileStands) {
  TempDir tmp;
  // A regular file in the root's place makes creating the folders fail even for a user whom
  // permissions would not stop.
  write_file(tmp / "cache", "not a folder");
  test::ScopedEnv dir("KIVO_CACHE_DIR", (tmp / "cache").string());
  Result<GlobalCache> cache = open_global_cache();
  ASSERT_FALSE(cache);
  const auto* io = cache.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  // Both fields hold generic text, so a caller cannot learn from them which folder failed.
  EXPECT_EQ(io->operation, "I/O operation");
  EXPECT_EQ(io->path, "<unknown>");
}

TEST(GlobalCacheTest, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The rows sit on both sides of each step of 1024. The unit is chosen from the byte count before
  // rounding: 1048575 is still below 1 MB, and 1048575 / 1024 = 1023.999 then rounds to "1024.0
  // KB". In the last row 536870912 is half of 1073741824, hence 5.5 GB.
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
  // Two folders down, so the sum is only right if the walk recurses: 1000 + 24 = 1024.
  write_file(tmp / "cache/deep/er/b.txt", std::string(24, 'b'));
  // Following either link would add the 5000 bytes of the blob. The exact total also shows that
  // the links themselves count for nothing.
  std::filesystem::create_symlink(tmp / "big", tmp / "cache/linked-dir");
  std::filesystem::create_symlink(tmp / "big/blob", tmp / "cache/linked-file");
  EXPECT_EQ(directory_size(tmp / "cache"), 1024u);
  // A folder that is not there measures 0 and is no error.
  EXPECT_EQ(directory_size(tmp / "missing"), 0u);
}

TEST(GlobalCacheTest, ClearingRemovesEverythingInsideButTheFolderAndLinkTargets) {
  TempDir tmp;
  write_file(tmp / "keep/precious.txt", "not the cache's");
  // A hidden folder inside an entry and an empty file directly in the cleared folder: clearing
  // must take both.
  write_file(tmp / "git/entry_1234/.git/HEAD", "ref");
  write_file(tmp / "git/entry.lock", "");
  std::filesystem::create_symlink(tmp / "keep", tmp / "git/link-to-dir");
  ASSERT_TRUE(clear_cache_dir(tmp / "git"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "git"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "git"));
  EXPECT_EQ(test::read_file(tmp / "keep/precious.txt"), "not the cache's");
  // Nothing to clear counts as success.
  EXPECT_TRUE(clear_cache_dir(tmp / "missing"));
}

TEST(GlobalCacheTest, ALinkedFolderIsNeitherMeasuredNorEmptiedThroughTheLink) {
  TempDir tmp;
  write_file(tmp / "elsewhere/repo/file", std::string(300, 'x'));
  std::filesystem::create_directories(tmp / "cache");
  std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "cache/git");
  // Here the path asked about is itself the link, not a folder with a link inside; the 300 bytes
  // behind it still do not count.
  EXPECT_EQ(directory_size(tmp / "cache/git"), 0u);
  ASSERT_TRUE(clear_cache_dir(tmp / "cache/git"));
  EXPECT_EQ(test::read_file(tmp / "elsewhere/repo/file"), std::string(300, 'x'));
  // The link is replaced by the empty folder the cache layout has.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(tmp / "cache/git")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "cache/git"));
}

TEST(GlobalCacheTest, OnlyAKivoCacheMayBeCleaned) {
  TempDir tmp;
  write_file(tmp / "home/.profile", "");
  write_file(tmp / "cache/git/e_1/f", "");
  write_file(tmp / "cache/archives/a_1/f", "");
  write_file(tmp / "cache/availability/pi.json", "");
  write_file(tmp / "mixed/git/e_1/f", "");
  write_file(tmp / "mixed/photos/1.jpg", "");
  // HOME points into the temporary tree, so the rows about the home folder do not depend on who
  // runs the test.
  test::ScopedEnv home("HOME", (tmp / "home").string());
  struct Case {
    std::filesystem::path root;
    // Empty when the root may be cleaned, otherwise the reason in the middle of the message.
    std::optional<std::string> why;
  };
  // `cache/../home` and `//` are refused like their plain spellings, so comparing the raw text of
  // paths would not be enough. A root that does not exist yet passes. `mixed` holds a `git` folder
  // too, but one known name does not make up for a foreign one beside it.
  std::vector<Case> cases = {
      {tmp / "cache", std::nullopt},
      {tmp / "not-yet", std::nullopt},
      {tmp / "home", "it is the home folder"},
      {tmp / "cache/../home", "it is the home folder"},
      {"/", "it is the file system root"},
      {"//", "it is the file system root"},
      {tmp / "mixed", "it holds `photos`"},
  };
  for (const Case& c : cases) {
    Result<void> checked = check_cleanable_root(c.root);
    if (!c.why) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(checked) << c.root << ": " << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked) << c.root;
    // The message quotes the root as it was given, `..` included.
    EXPECT_EQ(checked.error().message(),
              "invalid request: refusing to clean " + c.root.string() + ": " + *c.why + ", not a kivo cache");
  }
}

TEST(GlobalCacheTest, TwoClearsAtOnceBothSucceed) {
  TempDir tmp;
  // Entries deep and wide enough that both removals run through the same
  // folders at the same time.
  for (int entry = 0; entry < 40; ++entry) {
    // Each entry gets 4 folders of 10 files, which makes 1600 files in all.
    for (int file = 0; file < 40; ++file) {
      write_file(tmp / fmt::format("git/e{}/d{}/f{}", entry, file % 4, file), "x");
    }
  }
  Result<void> first;
  Result<void> second;
  std::thread other([&] { first = clear_cache_dir(tmp / "git"); });
  second = clear_cache_dir(tmp / "git");
  // The other thread writes `first`, so it may be read only after the join.
  other.join();
  EXPECT_TRUE(first) << first.error().message();
  EXPECT_TRUE(second) << second.error().message();
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "git"));
}

}  // namespace
}  // namespace kivo::source
