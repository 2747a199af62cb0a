/*
 * Runs `cache info` and `cache clean` against a cache folder chosen through environment variables,
 * and compares the output and the files left on disk. The first tests plant files of known size,
 * so that the reported sizes can be checked to the byte in JSON and after rounding in text. The
 * later ones guard what cleaning must leave alone: folders in the working directory, the home
 * folder, a folder with foreign content, and anything reached through a link.
 */
#include <gtest/gtest.h>

#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

// The cache folder is not created here, so a test starts without one unless it writes into it
// first.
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
  // Asking for information is enough to create the root and its two subfolders, as the next checks
  // show.
  EXPECT_EQ(r.out, "path:     " + cache().string() + "\ntotal:    0 B\narchives: 0 B\ngit:      0 B\n");
  EXPECT_TRUE(std::filesystem::is_directory(cache() / "archives"));
  EXPECT_TRUE(std::filesystem::is_directory(cache() / "git"));
}

TEST_F(CacheCli, InfoAddsBothTreesInTextAndJson) {
  // 1000 and 24 bytes add up to 1024, exactly where the text output changes unit: the total reads
  // `1.0 KB` while the archives still read `1000 B`. JSON gives plain byte counts.
  write_file(cache() / "archives/a_1/SKILL.md", std::string(1000, 'a'));
  write_file(cache() / "git/g_2/file", std::string(24, 'g'));
  RunResult text = kivo({"cache", "info"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "path:     " + cache().string() + "\ntotal:    1.0 KB\narchives: 1000 B\ngit:      24 B\n");

  // `--json` must work the same before and after the subcommand.
  for (std::vector<std::string> args : {std::vector<std::string>{"cache", "info", "--json"},
                                        std::vector<std::string>{"--json", "cache", "info"}}) {
    RunResult json = kivo(args);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, "{\"archives_bytes\":1000,\"git_bytes\":24,\"path\":\"" + cache().string() +
                            "\",\"total_bytes\":1024}\n");
  }
}

TEST_F(CacheCli, CleanEmptiesBothTreesAndReportsWhatItFreed) {
  // 1536 bytes are 1.5 KB. The `HEAD` text adds 21 bytes with its newline and the lock file none,
  // so the total is 1557 bytes, which still rounds to 1.5 KB.
  write_file(cache() / "archives/a_1/SKILL.md", std::string(1536, 'a'));
  write_file(cache() / "git/g_2/.git/HEAD", "ref: refs/heads/main\n");
  write_file(cache() / "git/g_2.lock", "");
  write_file(tmp / "outside/keep.txt", "kept");
  // Cleaning has to remove the link itself and leave the folder behind it untouched.
  std::filesystem::create_symlink(tmp / "outside", cache() / "archives/link");
  RunResult r = kivo({"cache", "clean"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  cleaned 1.5 KB (archives: 1.5 KB, git: 21 B)\n");
  EXPECT_TRUE(std::filesystem::is_empty(cache() / "archives"));
  EXPECT_TRUE(std::filesystem::is_empty(cache() / "git"));
  EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "kept");
}

TEST_F(CacheCli, CleanInJsonListsItsCountsInKeyOrder) {
  // Cleaning a cache that does not exist yet succeeds and reports zeros.
  RunResult empty = kivo({"cache", "clean", "--json"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\"archives_bytes\":0,\"freed_bytes\":0,\"git_bytes\":0}\n");

  write_file(cache() / "git/g_2/file", std::string(10, 'g'));
  RunResult full = kivo({"--json", "cache", "clean"});
  EXPECT_EQ(full.out, "{\"archives_bytes\":0,\"freed_bytes\":10,\"git_bytes\":10}\n");
  // The run before has already emptied the cache, so a repeated clean frees nothing and is no
  // error.
  RunResult text = kivo({"cache", "clean"});
  EXPECT_EQ(text.out, "  cleaned 0 B (archives: 0 B, git: 0 B)\n");
}

TEST_F(CacheCli, ACacheThatCannotBeCreatedIsAnIoError) {
  // A plain file at the root path makes it impossible to create the subfolders below it.
  write_file(cache(), "a file where the cache should be");
  RunResult text = kivo({"cache", "info"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: I/O operation failed for <unknown>: Not a directory\n");
  RunResult json = kivo({"cache", "clean", "--json"});
  EXPECT_EQ(json.exit_code, 3);
  // With `--json` the error is a document on stdout, while text mode leaves stdout empty and
  // writes to stderr.
  EXPECT_EQ(json.out,
            "{\"error\":{\"code\":\"command_failed\",\"message\":\"I/O operation failed for <unknown>: Not a "
            "directory\"}}\n");
}

TEST_F(CacheCli, ASubcommandIsRequired) {
  // A missing subcommand is reported as plain text on stderr even when `--json` is given.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"cache"}, {"cache", "--json"}}) {
    RunResult r = kivo(args);
    EXPECT_EQ(r.exit_code, 2) << args.size();
    EXPECT_EQ(r.out, "");
    // `rfind` with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("error: a subcommand is required but one was not provided\n", 0), 0u) << r.err;
  }
  // The command must fail before it creates the cache folder.
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

// The folders a cache clean must never touch: the user's own `git` and
// `archives` beside where kivo runs.
void plant_user_folders(const std::filesystem::path& dir) {
  // The names are those of the cache's own two subfolders, so a clean that took this folder for
  // its root would empty them.
  write_file(dir / "git/project/README", "mine");
  write_file(dir / "archives/2023.tar", "mine too");
}

void expect_user_folders(const std::filesystem::path& dir) {
  EXPECT_EQ(read_file(dir / "git/project/README"), "mine");
  EXPECT_EQ(read_file(dir / "archives/2023.tar"), "mine too");
}

TEST_F(CacheCli, AnEmptyOrBlankCacheVariableIsUnsetAndNeverTheCurrentFolder) {
  std::filesystem::path work = tmp / "work";
  plant_user_folders(work);
  // Running inside `work` makes the danger real: a blank value used as a path could lead to the
  // current folder. Expected instead is the fallback, `kivo/cache` below `XDG_CACHE_HOME`.
  for (const char* blank : {"", "  "}) {
    RunOptions options;
    options.cwd = work;
    options.env["KIVO_CACHE_DIR"] = blank;
    options.env["XDG_CACHE_HOME"] = (tmp / "xdg").string();
    RunResult info = run_kivo({"cache", "info"}, options);
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(info.out.rfind("path:     " + (tmp / "xdg/kivo/cache").string() + "\n", 0), 0u) << info.out;
    RunResult clean = run_kivo({"cache", "clean"}, options);
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    // Checked in each round, so that a failure belongs to the blank value just tried.
    expect_user_folders(work);
  }
}

TEST_F(CacheCli, CleanRefusesARootThatIsNoKivoCache) {
  std::filesystem::path home = tmp / "home";
  plant_user_folders(home);
  write_file(home / ".bashrc", "");
  struct Case {
    std::filesystem::path root;
    std::string why;
  };
  // Both entries name the same folder. The second goes through `git/..`, so comparing the path
  // text alone would miss it; the message still repeats the path as it was given.
  std::vector<Case> cases = {
      {home, "it is the home folder"},
      {tmp / "home/git/..", "it is the home folder"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = tmp.path();
    options.env["KIVO_CACHE_DIR"] = c.root.string();
    // Makes the planted folder the home folder for the child process.
    options.env["HOME"] = home.string();
    RunResult r = run_kivo({"cache", "clean"}, options);
    EXPECT_EQ(r.exit_code, 2) << c.root;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: invalid request: refusing to clean " + c.root.string() + ": " + c.why +
                         ", not a kivo cache\n");
    RunResult json = run_kivo({"cache", "clean", "--json"}, options);
    EXPECT_EQ(json.exit_code, 2) << c.root;
    EXPECT_NE(json.out.find("\"code\":\"command_failed\""), std::string::npos) << json.out;
  }
  expect_user_folders(home);

  // Another folder of the user's: anything kivo never puts in a cache root.
  std::filesystem::path mixed = tmp / "mixed";
  plant_user_folders(mixed);
  // `git` and `archives` are names a real cache has as well, so this file is what gives the folder
  // away, and the message names it.
  write_file(mixed / "notes.txt", "");
  RunOptions options;
  options.cwd = tmp.path();
  options.env["KIVO_CACHE_DIR"] = mixed.string();
  options.env["HOME"] = home.string();
  RunResult r = run_kivo({"cache", "clean"}, options);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: invalid request: refusing to clean " + mixed.string() +
                       ": it holds `notes.txt`, not a kivo cache\n");
  expect_user_folders(mixed);
}

TEST_F(CacheCli, LinkedCacheFoldersAreNeitherMeasuredNorEmptiedThroughTheLink) {
  std::filesystem::path elsewhere = tmp / "elsewhere";
  // The size is chosen to show up: if a link were followed, 4096 bytes would appear in the counts
  // below.
  write_file(elsewhere / "repos/big.bin", std::string(4096, 'x'));
  write_file(cache() / "archives/a_1/SKILL.md", std::string(100, 'a'));
  std::filesystem::create_directories(cache());
  // Links are tested at two levels: `git` as a whole is one, and another lies inside a real
  // `archives` folder.
  std::filesystem::create_directory_symlink(elsewhere, cache() / "git");
  std::filesystem::create_directory_symlink(elsewhere / "repos", cache() / "archives/linked");

  RunResult info = kivo({"cache", "info", "--json"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  // Only the 100 bytes of the real file count, and the linked `git` reports 0.
  EXPECT_EQ(info.out, "{\"archives_bytes\":100,\"git_bytes\":0,\"path\":\"" + cache().string() +
                          "\",\"total_bytes\":100}\n");

  RunResult clean = kivo({"cache", "clean"});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(read_file(elsewhere / "repos/big.bin"), std::string(4096, 'x'));
  // The links went as links; the layout is back to two empty folders.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(cache() / "git")));
  // `is_empty` follows links, so a `git` link left in place would fail here too, because
  // `elsewhere` still holds `repos`.
  EXPECT_TRUE(std::filesystem::is_empty(cache() / "git"));
  EXPECT_TRUE(std::filesystem::is_empty(cache() / "archives"));
}

}  // namespace
}  // namespace kivo::test
