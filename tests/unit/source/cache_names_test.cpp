#include "source/cache_names.hpp"

#include <gtest/gtest.h>

#include "hash/sha256.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::source {
namespace {

using test::ScopedEnv;

TEST(CacheEntryNameTest, Table) {
  struct Case {
    std::string key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"myhost/owner/repo", "myhost_owner_repo_0877da5d"},
      {"_", "__" + hash::sha256_hex("_")->substr(7, 8)},
      {"...", "__" + hash::sha256_hex("...")->substr(7, 8)},
      {std::string(100, 'k'), std::string(60, 'k') + "_" + hash::sha256_hex(std::string(100, 'k'))->substr(7, 8)},
      // A cut that would split a character drops it whole.
      {std::string(59, 'k') + "\xc3\xa9", std::string(59, 'k') + "_" +
                                              hash::sha256_hex(std::string(59, 'k') + "\xc3\xa9")->substr(7, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(*cache_entry_name(c.key), c.expected);
  }
  EXPECT_EQ(cache_entry_name(std::string(100, 'k'))->size(), 69u);
}

TEST(CacheEntryNameTest, KeysThatSanitiseAlikeStillDiffer) {
  std::string slash = *cache_entry_name("host/owner/repo");
  std::string colon = *cache_entry_name("host:owner/repo");
  EXPECT_EQ(slash.substr(0, 16), colon.substr(0, 16));
  EXPECT_NE(slash, colon);
}

TEST(CacheRootTest, VariableIsUsedUnchanged) {
  ScopedEnv cache("KIVO_CACHE_DIR", "relative/cache dir");
  EXPECT_EQ(cache_root(), std::filesystem::path("relative/cache dir"));
}

TEST(CacheRootTest, AnEmptyOrBlankVariableCountsAsUnset) {
  // Taken as set, an empty value made the current folder the cache, and
  // `cache clean` emptied its `git` and `archives`.
  ScopedEnv xdg("XDG_CACHE_HOME", "/x/cache");
  for (const char* blank : {"", " ", "\t \n"}) {
    ScopedEnv cache("KIVO_CACHE_DIR", blank);
    EXPECT_EQ(cache_root(), std::filesystem::path("/x/cache/kivo/cache")) << '"' << blank << '"';
  }
  ScopedEnv padded("KIVO_CACHE_DIR", " /c ");
  EXPECT_EQ(cache_root(), std::filesystem::path(" /c "));
}

TEST(CacheRootTest, UserCacheFolderThenCurrentDirectory) {
  ScopedEnv cache("KIVO_CACHE_DIR", std::nullopt);
  {
    ScopedEnv xdg("XDG_CACHE_HOME", "/x/cache");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(cache_root(), std::filesystem::path("/x/cache/kivo/cache"));
  }
  {
    // A relative XDG value is ignored.
    ScopedEnv xdg("XDG_CACHE_HOME", "rel");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(cache_root(), std::filesystem::path("/home/u/.cache/kivo/cache"));
  }
  {
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(cache_root(), std::filesystem::current_path() / ".kivo" / "cache");
  }
}

}  // namespace
}  // namespace kivo::source
