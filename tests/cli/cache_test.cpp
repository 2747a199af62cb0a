#include <gtest/gtest.h>

#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

class CacheCli : public ::testing::Test {
 protected:
  RunResult kivo(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = tmp.path();  // no project anywhere above
    options.env["KIVO_CACHE_DIR"] = cache().string();
    return run_kivo(args, options);
  }
  std::filesystem::path cache() const { return tmp / "user-cache"; }
  TempDir tmp;
};

TEST_F(CacheCli, InfoOnAFreshCacheCreatesItAndShowsZeroSizes) {
  RunResult r = kivo({"cache", "info"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "path:     " + cache().string() + "\ntotal:    0 B\narchives: 0 B\ngit:      0 B\n");
  EXPECT_TRUE(std::filesystem::is_directory(cache() / "archives"));
  EXPECT_TRUE(std::filesystem::is_directory(cache() / "git"));
}

TEST_F(CacheCli, InfoAddsBothTreesInTextAndJson) {
  write_file(cache() / "archives/a_1/SKILL.md", std::string(1000, 'a'));
  write_file(cache() / "git/g_2/file", std::string(24, 'g'));
  RunResult text = kivo({"cache", "info"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "path:     " + cache().string() + "\ntotal:    1.0 KB\narchives: 1000 B\ngit:      24 B\n");

  for (std::vector<std::string> args : {std::vector<std::string>{"cache", "info", "--json"},
                                        std::vector<std::string>{"--json", "cache", "info"}}) {
    RunResult json = kivo(args);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, "{\"archives_bytes\":1000,\"git_bytes\":24,\"path\":\"" + cache().string() +
                            "\",\"total_bytes\":1024}\n");
  }
}

TEST_F(CacheCli, CleanEmptiesBothTreesAndReportsWhatItFreed) {
  write_file(cache() / "archives/a_1/SKILL.md", std::string(1536, 'a'));
  write_file(cache() / "git/g_2/.git/HEAD", "ref: refs/heads/main\n");
  write_file(cache() / "git/g_2.lock", "");
  write_file(tmp / "outside/keep.txt", "kept");
  std::filesystem::create_symlink(tmp / "outside", cache() / "archives/link");
  RunResult r = kivo({"cache", "clean"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  cleaned 1.5 KB (archives: 1.5 KB, git: 21 B)\n");
  EXPECT_TRUE(std::filesystem::is_empty(cache() / "archives"));
  EXPECT_TRUE(std::filesystem::is_empty(cache() / "git"));
  EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "kept");
}

TEST_F(CacheCli, CleanInJsonListsItsCountsInKeyOrder) {
  RunResult empty = kivo({"cache", "clean", "--json"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\"archives_bytes\":0,\"freed_bytes\":0,\"git_bytes\":0}\n");

  write_file(cache() / "git/g_2/file", std::string(10, 'g'));
  RunResult full = kivo({"--json", "cache", "clean"});
  EXPECT_EQ(full.out, "{\"archives_bytes\":0,\"freed_bytes\":10,\"git_bytes\":10}\n");
  RunResult text = kivo({"cache", "clean"});
  EXPECT_EQ(text.out, "  cleaned 0 B (archives: 0 B, git: 0 B)\n");
}

TEST_F(CacheCli, ACacheThatCannotBeCreatedIsAnIoError) {
  write_file(cache(), "a file where the cache should be");
  RunResult text = kivo({"cache", "info"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: I/O operation failed for <unknown>: Not a directory\n");
  RunResult json = kivo({"cache", "clean", "--json"});
  EXPECT_EQ(json.exit_code, 3);
  EXPECT_EQ(json.out,
            "{\"error\":{\"code\":\"command_failed\",\"message\":\"I/O operation failed for <unknown>: Not a "
            "directory\"}}\n");
}

TEST_F(CacheCli, ASubcommandIsRequired) {
  RunResult bare = kivo({"cache"});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_NE(bare.err.find("Show cache location and disk usage"), std::string::npos) << bare.err;
  RunResult flagged = kivo({"cache", "--json"});
  EXPECT_EQ(flagged.exit_code, 2);
  EXPECT_NE(flagged.err.find("a subcommand is required but one was not provided"), std::string::npos) << flagged.err;
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

}  // namespace
}  // namespace kivo::test
