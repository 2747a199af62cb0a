#include "source/git_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "fs/file_lock.hpp"
#include "source/cache_names.hpp"
#include "support/child_process.hpp"
#include "support/git_fixture.hpp"
#include "support/run_kivo.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::source {
namespace {

using test::GitRemote;

class GitCacheTest : public test::GitFixture {
 protected:
  GlobalCache cache() const { return GlobalCache{tmp() / "cache"}; }

  std::filesystem::path checkout(const std::string& url, std::optional<std::string> tag,
                                 std::optional<std::string> commit) {
    Result<std::filesystem::path> entry = git_checkout_into_cache(url, tag, commit, cache());
    EXPECT_TRUE(entry) << entry.error().message();
    return entry ? *entry : std::filesystem::path();
  }

  std::string head(const std::filesystem::path& dir) const { return run_git_in(dir, {"rev-parse", "HEAD"}); }
  // A file a refresh leaves alone and a fresh clone does not have.
  static void mark(const std::filesystem::path& dir) { test::write_file(dir / ".git/kivo-test-mark", ""); }
  static bool marked(const std::filesystem::path& dir) { return std::filesystem::exists(dir / ".git/kivo-test-mark"); }
  static bool shallow(const std::filesystem::path& dir) { return std::filesystem::exists(dir / ".git/shallow"); }
};

TEST(GitCacheEntryTest, EntryIsNamedByTheCanonicalIdentity) {
  GlobalCache cache{"/c"};
  GitCacheEntry https = *git_cache_entry("https://GitHub.com/Org/Tools.git", cache);
  GitCacheEntry scp = *git_cache_entry("git@github.com:Org/Tools", cache);
  EXPECT_EQ(https.key, "github.com/Org/Tools");
  EXPECT_EQ(https.dir, scp.dir);
  EXPECT_EQ(https.dir, std::filesystem::path("/c/git") / *cache_entry_name("github.com/Org/Tools"));
}

TEST(GitCacheEntryTest, LockFileReplacesTheNamesLastExtension) {
  GlobalCache cache{"/c"};
  // Every entry of a dotted host whose names hold no dot shares one lock.
  GitCacheEntry a = *git_cache_entry("https://git.example.com/team/alpha", cache);
  GitCacheEntry b = *git_cache_entry("https://git.example.com/team/beta", cache);
  EXPECT_EQ(a.lock, std::filesystem::path("/c/git/git.example.lock"));
  EXPECT_EQ(a.lock, b.lock);
  EXPECT_NE(a.dir, b.dir);
  GitCacheEntry dotless = *git_cache_entry("https://localhost/team/alpha", cache);
  EXPECT_EQ(dotless.lock, std::filesystem::path("/c/git/" + dotless.name + ".lock"));
}

TEST(GitCacheEntryTest, RelativeCacheRootGivesAnAbsoluteEntry) {
  GitCacheEntry entry = *git_cache_entry("https://localhost/team/alpha", GlobalCache{"rel/cache"});
  EXPECT_TRUE(entry.dir.is_absolute());
  EXPECT_EQ(entry.dir, std::filesystem::current_path() / "rel/cache/git" / entry.name);
}

TEST_F(GitCacheTest, NewEntryAtATagIsAShallowCloneOfTheTag) {
  GitRemote& repo = remote("tools");
  std::string v1 = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0", true);
  repo.commit({{"a.txt", "two"}});
  std::filesystem::path entry = checkout(repo.url(), "v1.0.0", std::nullopt);
  EXPECT_EQ(head(entry), v1);
  EXPECT_TRUE(shallow(entry));
  EXPECT_EQ(test::read_file(entry / "a.txt"), "one");
  EXPECT_EQ(entry, git_cache_entry(repo.url(), cache())->dir);
  // Published by rename: no temporary sibling is left.
  std::vector<std::string> names = test::names_in(cache().git_dir());
  GitCacheEntry expected = *git_cache_entry(repo.url(), cache());
  std::vector<std::string> wanted = {expected.lock.filename().string(), expected.name};
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(names, wanted);
}

TEST_F(GitCacheTest, NewEntryAtACommitIsAFullClone) {
  GitRemote& repo = remote("tools");
  std::string first = repo.commit({{"a.txt", "one"}});
  repo.commit({{"a.txt", "two"}});
  std::filesystem::path entry = checkout(repo.url(), std::nullopt, first);
  EXPECT_EQ(head(entry), first);
  EXPECT_FALSE(shallow(entry));
}

TEST_F(GitCacheTest, NewEntryWithTagAndCommitEndsAtTheCommit) {
  GitRemote& repo = remote("tools");
  std::string first = repo.commit({{"a.txt", "one"}});
  repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  std::filesystem::path entry = checkout(repo.url(), "v2.0.0", first);
  EXPECT_EQ(head(entry), first);
}

TEST_F(GitCacheTest, ExistingEntryIsRefreshedForATagACommitOrBoth) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::filesystem::path entry = checkout(repo.url(), "v1.0.0", std::nullopt);
  mark(entry);

  std::string second = repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  EXPECT_EQ(checkout(repo.url(), "v2.0.0", std::nullopt), entry);
  EXPECT_EQ(head(entry), second);

  std::string third = repo.commit({{"a.txt", "three"}});
  EXPECT_EQ(checkout(repo.url(), std::nullopt, third), entry);
  EXPECT_EQ(head(entry), third);

  // The tag first, then the commit: the commit wins.
  EXPECT_EQ(checkout(repo.url(), "v1.0.0", second), entry);
  EXPECT_EQ(head(entry), second);
  EXPECT_EQ(test::read_file(entry / "a.txt"), "two");
  EXPECT_TRUE(marked(entry)) << "the entry was cloned again instead of refreshed";
}

// A cache opened for a command fetches each entry once: a tag the remote
// gained since is not seen by a later checkout of the same command, unless
// the checkout fails without it (the entry replaced meanwhile), which
// refreshes and tries again.
TEST_F(GitCacheTest, OneCommandRefreshesAnEntryOnceAndAgainWhenACheckoutFailsWithoutIt) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  GlobalCache command{tmp() / "cache", std::make_shared<std::set<std::string>>()};
  auto checkout_in = [&](const std::string& tag) { return git_checkout_into_cache(repo.url(), tag, std::nullopt, command); };
  Result<std::filesystem::path> entry = checkout_in("v1.0.0");
  ASSERT_TRUE(entry) << entry.error().message();
  ASSERT_TRUE(checkout_in("v1.0.0"));  // refreshed once
  repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  ASSERT_TRUE(checkout_in("v1.0.0"));
  EXPECT_EQ(run_git_in(*entry, {"tag", "--list", "v2.0.0"}), "");

  Result<std::filesystem::path> newer = checkout_in("v2.0.0");
  ASSERT_TRUE(newer) << newer.error().message();
  EXPECT_EQ(test::read_file(*newer / "a.txt"), "two");
  EXPECT_EQ(run_git_in(*newer, {"tag", "--list", "v2.0.0"}), "v2.0.0");
}

TEST_F(GitCacheTest, AnEntryStandingAtTheCommitIsRefreshedButNotFetchedOrCheckedOutAgain) {
  GitRemote& repo = remote("tools");
  std::string commit = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::filesystem::path entry = checkout(repo.url(), std::nullopt, commit);
  std::string reflog = run_git_in(entry, {"reflog"});
  repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  // The origin already names the URL: the configuration is not written again.
  test::set_old_mtime(entry / ".git/config");
  const long long configured = test::mtime_of(entry / ".git/config");

  EXPECT_EQ(checkout(repo.url(), std::nullopt, commit), entry);
  EXPECT_EQ(head(entry), commit);
  EXPECT_EQ(test::mtime_of(entry / ".git/config"), configured);
  // The tags are still refreshed; the commit is neither fetched (its fetch
  // names it in FETCH_HEAD) nor checked out (a checkout adds a reflog line).
  EXPECT_EQ(run_git_in(entry, {"tag", "--list", "v2.0.0"}), "v2.0.0");
  EXPECT_EQ(test::read_file(entry / ".git/FETCH_HEAD").find("'" + commit + "'"), std::string::npos);
  EXPECT_EQ(run_git_in(entry, {"reflog"}), reflog);

  // Anywhere else, the commit is fetched and checked out as before.
  std::string newer = repo.commit({{"a.txt", "three"}});
  EXPECT_EQ(checkout(repo.url(), std::nullopt, newer), entry);
  EXPECT_EQ(head(entry), newer);
  EXPECT_EQ(test::read_file(entry / "a.txt"), "three");
}

TEST_F(GitCacheTest, ATagMovedOnTheServerIsFollowed) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::filesystem::path entry = checkout(repo.url(), "v1.0.0", std::nullopt);
  // v2 reaches the entry by a refresh, not as the tag its clone follows.
  repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  EXPECT_EQ(checkout(repo.url(), "v2.0.0", std::nullopt), entry);
  mark(entry);
  std::string moved = repo.commit({{"a.txt", "retagged"}});
  repo.tag("v2.0.0");
  EXPECT_EQ(checkout(repo.url(), "v2.0.0", std::nullopt), entry);
  EXPECT_EQ(head(entry), moved);
  EXPECT_TRUE(marked(entry)) << "the refresh failed on the moved tag";
}

TEST_F(GitCacheTest, ACommitOutsideTheShallowHistoryIsFetchedByAFallback) {
  // Protocol v0 refuses a commit that no ref names, so the first commit
  // fetch fails and the history is deepened instead.
  test::write_file(home() / ".gitconfig", "[protocol]\n\tversion = 0\n");
  GitRemote& repo = remote("tools");
  std::string old = repo.commit({{"a.txt", "one"}});
  repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  std::filesystem::path entry = checkout(repo.url(), "v2.0.0", std::nullopt);
  ASSERT_TRUE(shallow(entry));
  mark(entry);
  EXPECT_EQ(checkout(repo.url(), std::nullopt, old), entry);
  EXPECT_EQ(head(entry), old);
  EXPECT_TRUE(marked(entry));
}

TEST_F(GitCacheTest, TheRefreshUsesTheUrlAskedFor) {
  // Both URLs have one canonical identity (".git" is dropped), so they
  // share one entry; the second repository holds a tag the first lacks.
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::filesystem::path other = repo.bare().parent_path() / "tools";
  run_git_in(tmp().path(), {"clone", "-q", "--bare", repo.bare().string(), other.string()});
  std::string only_there = repo.commit({{"a.txt", "two"}});
  repo.git({"push", "-q", other.string(), "HEAD:refs/tags/v2.0.0"});

  std::filesystem::path entry = checkout(repo.url(), "v1.0.0", std::nullopt);
  mark(entry);
  std::string other_url = "file://" + other.string();
  EXPECT_EQ(checkout(other_url, "v2.0.0", std::nullopt), entry);
  EXPECT_TRUE(marked(entry));
  EXPECT_EQ(head(entry), only_there);
  EXPECT_EQ(run_git_in(entry, {"remote", "get-url", "origin"}), other_url);
}

TEST_F(GitCacheTest, AnEntryThatIsNoRepositoryOfItsOwnIsClonedAgain) {
  // The cache lies inside another repository: without a ceiling, git in a
  // broken entry would find that one and fetch into it.
  std::filesystem::path outer = tmp() / "cache";
  run_git_in(tmp().path(), {"init", "-q", outer.string()});
  GitRemote& repo = remote("tools");
  std::string commit = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::filesystem::path broken = git_cache_entry(repo.url(), cache())->dir;
  test::write_file(broken / "stray.txt", "left behind");

  std::filesystem::path entry = checkout(repo.url(), "v1.0.0", std::nullopt);
  EXPECT_EQ(entry, broken);
  EXPECT_EQ(head(entry), commit);
  EXPECT_FALSE(std::filesystem::exists(entry / "stray.txt"));
  EXPECT_EQ(run_git_in(outer, {"remote"}), "");
}

TEST_F(GitCacheTest, AFailedRefreshClonesOnceMore) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::filesystem::path entry = checkout(repo.url(), "v1.0.0", std::nullopt);
  // A corrupt configuration makes every git command in the entry fail.
  test::write_file(entry / ".git/config", "[broken\n");
  std::string second = repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  EXPECT_EQ(checkout(repo.url(), "v2.0.0", std::nullopt), entry);
  EXPECT_EQ(head(entry), second);
}

TEST_F(GitCacheTest, FailuresTellWhetherTheCloneOrTheRevisionFailed) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::string unknown(40, 'a');

  auto missing_tag = checkout_into_cache(repo.url(), std::string("v9.9.9"), std::nullopt, cache());
  ASSERT_FALSE(missing_tag);
  EXPECT_EQ(missing_tag.error().stage, CheckoutStage::Prepare);
  const auto* git = missing_tag.error().error.get_if<AppError::Git>();
  ASSERT_NE(git, nullptr);
  EXPECT_TRUE(git->command.starts_with("git clone --depth 1 --branch v9.9.9 --end-of-options " + repo.url()))
      << git->command;
  EXPECT_TRUE(git->output.starts_with("clone git source into cache: exit 128: ")) << git->output;
  EXPECT_FALSE(std::filesystem::exists(git_cache_entry(repo.url(), cache())->dir));

  auto new_commit = checkout_into_cache(repo.url(), std::nullopt, unknown, cache());
  ASSERT_FALSE(new_commit);
  EXPECT_EQ(new_commit.error().stage, CheckoutStage::Revision);
  EXPECT_FALSE(std::filesystem::exists(git_cache_entry(repo.url(), cache())->dir));

  checkout(repo.url(), "v1.0.0", std::nullopt);
  auto old_commit = checkout_into_cache(repo.url(), std::nullopt, unknown, cache());
  ASSERT_FALSE(old_commit);
  EXPECT_EQ(old_commit.error().stage, CheckoutStage::Revision);
  git = old_commit.error().error.get_if<AppError::Git>();
  ASSERT_NE(git, nullptr);
  EXPECT_EQ(git->command, "git switch --detach --end-of-options " + unknown);

  auto unreachable = checkout_into_cache("file://" + (tmp() / "gone.git").string(), std::string("v1"), std::nullopt,
                                         cache());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().stage, CheckoutStage::Prepare);
}

TEST_F(GitCacheTest, ASecondProcessWaitsForTheEntryLock) {
  GitRemote& repo = remote("tools");
  std::string commit = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  GitCacheEntry entry = *git_cache_entry(repo.url(), cache());
  std::optional<fs::FileLock> held;
  {
    Result<fs::FileLock> lock = fs::lock_exclusive(entry.lock);
    ASSERT_TRUE(lock) << lock.error().message();
    held.emplace(std::move(lock).value());
  }
  pid_t child = test::start_program(KIVO_TEST_HELPER, {"checkout", repo.url(), cache().root.string(), "v1.0.0"});
  bool awaited = test::wait_until([&] { return test::lock_is_awaited(entry.lock); });
  bool cloned_early = std::filesystem::exists(entry.dir);
  held.reset();
  EXPECT_EQ(test::wait_program(child), 0);
  EXPECT_TRUE(awaited) << "the second process never asked for the lock";
  EXPECT_FALSE(cloned_early);
  EXPECT_EQ(head(entry.dir), commit);
}

TEST_F(GitCacheTest, ARelativeCacheRootWorksFromTheCallersFolder) {
  GitRemote& repo = remote("tools");
  std::string commit = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  test::RunOptions options;
  options.cwd = tmp().path();
  test::RunResult ran = test::run_program(KIVO_TEST_HELPER, {"checkout", repo.url(), "rel/cache", "v1.0.0"}, options);
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  std::filesystem::path entry = tmp() / "rel/cache/git" / git_cache_entry(repo.url(), cache())->name;
  EXPECT_EQ(ran.out, entry.string() + "\n");
  EXPECT_EQ(head(entry), commit);
}

}  // namespace
}  // namespace kivo::source
