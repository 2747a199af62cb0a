#include "source/git_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs/file_lock.hpp"
#include "source/cache_names.hpp"
#include "source/remote_listings.hpp"
#include "support/child_process.hpp"
#include "support/fake_programs.hpp"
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

// While the listing of its URL still runs, a locked commit the entry stands
// at is given at once and the refresh it would have waited for is left for
// the settle, which makes it as the checkout would have: new tags arrive
// then. A commit the entry does not stand at, a tag or a cache that keeps
// no deferrals are checked out as before; a refresh and clone that fail at
// the settle report it.
TEST_F(GitCacheTest, ALockedCommitTheEntryStandsAtLeavesItsRefreshForTheSettle) {
  GitRemote& repo = remote("tools");
  const std::string commit = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  const std::filesystem::path entry = checkout(repo.url(), std::nullopt, commit);
  repo.tag("v1.1.0");
  auto command = [&](bool deferring) {
    GlobalCache cache{tmp() / "cache", std::make_shared<std::set<std::string>>(), std::make_shared<RemoteListings>()};
    cache.listings->start(repo.url());
    if (deferring) {
      cache.deferred_refreshes = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    }
    return cache;
  };
  auto has_tag = [&](const std::string& tag) { return run_git_in(entry, {"tag", "--list", tag}) == tag; };

  GlobalCache deferring = command(true);
  EXPECT_EQ(*git_checkout_into_cache(repo.url(), std::nullopt, commit, deferring), entry);
  EXPECT_EQ(*git_checkout_into_cache(repo.url(), std::nullopt, commit, deferring), entry);
  const std::vector<std::pair<std::string, std::string>> left = {{repo.url(), commit}};
  EXPECT_EQ(*deferring.deferred_refreshes, left);
  EXPECT_FALSE(has_tag("v1.1.0"));
  EXPECT_TRUE(settle_deferred_refreshes(deferring));
  EXPECT_TRUE(has_tag("v1.1.0"));
  EXPECT_TRUE(deferring.deferred_refreshes->empty());
  EXPECT_EQ(head(entry), commit);

  // Not deferred: a tag, a commit elsewhere, a cache without deferrals.
  repo.tag("v1.2.0");
  GlobalCache plain = command(false);
  EXPECT_EQ(*git_checkout_into_cache(repo.url(), std::nullopt, commit, plain), entry);
  EXPECT_TRUE(has_tag("v1.2.0"));
  repo.tag("v1.3.0");
  GlobalCache at_tag = command(true);
  EXPECT_EQ(*git_checkout_into_cache(repo.url(), "v1.0.0", std::nullopt, at_tag), entry);
  EXPECT_TRUE(has_tag("v1.3.0"));
  const std::string newer = repo.commit({{"a.txt", "two"}});
  GlobalCache elsewhere = command(true);
  EXPECT_EQ(*git_checkout_into_cache(repo.url(), std::nullopt, newer, elsewhere), entry);
  EXPECT_EQ(head(entry), newer);
  EXPECT_TRUE(at_tag.deferred_refreshes->empty() && elsewhere.deferred_refreshes->empty());

  // The remote gone: the checkout still stands, its refresh and clone fail.
  std::filesystem::rename(repo.bare(), tmp() / "moved.git");
  GlobalCache gone = command(true);
  EXPECT_EQ(*git_checkout_into_cache(repo.url(), std::nullopt, newer, gone), entry);
  EXPECT_FALSE(settle_deferred_refreshes(gone));
  EXPECT_EQ(head(entry), newer);
}

// A command's cache leaves the refresh fetch out only where it would change
// nothing. Beside an entry that refreshes on every checkout, as a cache
// without listings does, each change upstream is still fetched and leaves
// both entries with the same refs, shallow boundaries and checkout; an
// unchanged remote is not fetched at all. Entries at a commit (a full
// clone) and at a tag (a shallow clone of the tag) alike.
TEST_F(GitCacheTest, ARefreshIsLeftOutOnlyWhereTheFetchWouldChangeNothing) {
  test::FakePrograms programs;
  programs.add("git", "exec /usr/bin/git \"$@\"");
  auto refresh_fetches = [&] {
    std::vector<std::string> calls = programs.calls("git");
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& call) { return call.find(" fetch --depth 1 --tags ") != std::string::npos; });
  };
  // What a fetch or a checkout could change; FETCH_HEAD aside.
  auto state = [&](const std::filesystem::path& dir) {
    std::string shallow = std::filesystem::exists(dir / ".git/shallow") ? test::read_file(dir / ".git/shallow") : "";
    std::vector<std::string> boundaries;
    for (std::size_t at = 0, end; at < shallow.size(); at = end + 1) {
      end = shallow.find('\n', at);
      boundaries.push_back(shallow.substr(at, end - at));
    }
    std::sort(boundaries.begin(), boundaries.end());
    std::string text = run_git_in(dir, {"for-each-ref", "--format=%(objectname) %(refname) %(symref)"});
    for (const std::string& boundary : boundaries) {
      text += "\nshallow " + boundary;
    }
    return text + "\nHEAD " + head(dir);
  };

  using Entries = std::vector<std::filesystem::path>;
  struct Step {
    const char* label;
    std::function<void(GitRemote&, const Entries&)> change;
    // Refresh fetches of the entry with listings, at a commit and at a tag.
    long at_commit;
    long at_tag;
  };
  auto none = [](GitRemote&, const Entries&) {};
  const std::vector<Step> steps = {
      // A full clone is not yet shallow at each tip; a tag's clone is.
      {"the first refresh after the clone", none, 1, 0},
      {"nothing new", none, 0, 0},
      // Followed by the full clone's refspec only.
      {"a new commit on the default branch", [](GitRemote& r, const Entries&) { r.commit({{"b.txt", "b"}}); }, 1, 0},
      {"nothing new after it", none, 0, 0},
      {"a new tag", [](GitRemote& r, const Entries&) { r.tag("v1.1.0"); }, 1, 1},
      {"a new annotated tag",
       [](GitRemote& r, const Entries&) {
         r.commit({{"c.txt", "c"}});
         r.tag("v1.2.0", true);
       },
       1, 1},
      {"nothing new after them", none, 0, 0},
      {"a moved tag",
       [](GitRemote& r, const Entries&) {
         r.commit({{"d.txt", "d"}});
         r.tag("v1.1.0");
       },
       1, 1},
      {"a new branch",
       [](GitRemote& r, const Entries&) {
         r.branch("feature");
         r.commit({{"e.txt", "e"}});
         r.switch_to("main");
       },
       1, 0},
      // The commit wanted is not checked out (another project moved the
      // entry): refreshed, then fetched and checked out as before.
      {"the entry checked out elsewhere",
       [&](GitRemote&, const Entries& entries) {
         for (const std::filesystem::path& entry : entries) {
           run_git_in(entry, {"switch", "-q", "--detach", "v1.2.0"});
         }
       },
       1, 0},
      // The fetch prunes nothing by default: what it leaves keeps every
      // later refresh fetching, as before.
      {"a deleted branch", [](GitRemote& r, const Entries&) { r.git({"push", "-q", "origin", ":refs/heads/feature"}); },
       1, 0},
      {"a deleted tag", [](GitRemote& r, const Entries&) { r.delete_remote_tag("v1.1.0"); }, 1, 1},
      {"nothing new after it", none, 1, 1},
  };
  for (const bool at_tag : {false, true}) {
    SCOPED_TRACE(at_tag ? "at a tag" : "at a commit");
    const std::string kind = at_tag ? "tag" : "commit";
    GitRemote& repo = remote("tools-" + kind);
    const std::string wanted = repo.commit({{"a.txt", "one"}});
    repo.tag("v1.0.0");
    const GlobalCache plain{tmp() / ("plain-" + kind)};
    const std::filesystem::path listed_root = tmp() / ("listed-" + kind);
    std::optional<std::string> tag = at_tag ? std::optional<std::string>("v1.0.0") : std::nullopt;
    std::optional<std::string> commit = at_tag ? std::nullopt : std::optional<std::string>(wanted);
    auto checkout_both = [&] {
      Result<std::filesystem::path> before = git_checkout_into_cache(repo.url(), tag, commit, plain);
      long fetched = refresh_fetches();
      // Each checkout a command of its own, with its own listings.
      const GlobalCache command{listed_root, std::make_shared<std::set<std::string>>(),
                                std::make_shared<RemoteListings>()};
      Result<std::filesystem::path> now = git_checkout_into_cache(repo.url(), tag, commit, command);
      EXPECT_TRUE(before && now);
      return std::pair{Entries{before ? *before : std::filesystem::path(), now ? *now : std::filesystem::path()},
                       refresh_fetches() - fetched};
    };
    Entries entries = checkout_both().first;
    for (const Step& step : steps) {
      step.change(repo, entries);
      auto [now, fetches] = checkout_both();
      EXPECT_EQ(fetches, at_tag ? step.at_tag : step.at_commit) << step.label;
      EXPECT_EQ(state(now[1]), state(now[0])) << step.label;
      EXPECT_EQ(head(now[1]), at_tag ? repo.rev_parse("v1.0.0") : wanted) << step.label;
    }
  }
}

// The refresh check reads the entry's refs from its files; git lists them
// only where the files leave a doubt, and the same fetches follow.
TEST_F(GitCacheTest, TheRefreshCheckAsksGitForTheCachedRefsOnlyOnADoubt) {
  test::FakePrograms programs;
  programs.add("git", "exec /usr/bin/git \"$@\"");
  auto runs = [&](const std::string& words) {
    std::vector<std::string> calls = programs.calls("git");
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string& call) { return call.find(words) != std::string::npos; });
  };
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  const std::filesystem::path entry = checkout(repo.url(), "v1.0.0", std::nullopt);
  struct Step {
    const char* label;
    std::function<void()> change;
    long listed_by_git;
    long fetched;
  };
  const std::vector<Step> steps = {
      {"nothing new", [] {}, 0, 0},
      {"a leftover lock file among the tags",
       [&] { test::write_file(entry / ".git/refs/tags/x.lock", repo.rev_parse("v1.0.0") + "\n"); }, 1, 0},
      {"a new tag beside the lock file", [&] { repo.tag("v1.1.0"); }, 1, 1},
      {"the lock file gone", [&] { std::filesystem::remove(entry / ".git/refs/tags/x.lock"); }, 0, 0},
      {"a new tag", [&] { repo.tag("v1.2.0"); }, 0, 1},
  };
  for (const Step& step : steps) {
    step.change();
    const long listed = runs(" for-each-ref ");
    const long fetched = runs(" fetch --depth 1 --tags ");
    const GlobalCache command{tmp() / "cache", std::make_shared<std::set<std::string>>(),
                              std::make_shared<RemoteListings>()};
    EXPECT_TRUE(git_checkout_into_cache(repo.url(), "v1.0.0", std::nullopt, command)) << step.label;
    EXPECT_EQ(runs(" for-each-ref ") - listed, step.listed_by_git) << step.label;
    EXPECT_EQ(runs(" fetch --depth 1 --tags ") - fetched, step.fetched) << step.label;
  }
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

// Git writes the work tree before it moves HEAD: a switch cut short leaves
// HEAD at the old commit over files partly of the new one. Such an entry is
// cloned again, not taken to stand at the commit its HEAD names.
TEST_F(GitCacheTest, AnEntryWhoseSwitchWasCutShortIsClonedAgain) {
  GitRemote& repo = remote("tools");
  const std::string first = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  const std::string second = repo.commit({{"a.txt", "two"}});
  repo.tag("v2.0.0");
  const std::filesystem::path entry = checkout(repo.url(), std::nullopt, first);
  const std::filesystem::path marker = entry / ".git/kivo-switching";
  // A switch that ends leaves no marker behind.
  EXPECT_EQ(checkout(repo.url(), std::nullopt, second), entry);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(checkout(repo.url(), std::nullopt, first), entry);
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_EQ(test::read_file(entry / "a.txt"), "one");

  // Killed on the way to the second commit: one file written, HEAD not moved.
  mark(entry);
  test::write_file(marker, "");
  test::write_file(entry / "a.txt", "two");
  EXPECT_EQ(checkout(repo.url(), std::nullopt, first), entry);
  EXPECT_FALSE(marked(entry));
  EXPECT_EQ(head(entry), first);
  EXPECT_EQ(test::read_file(entry / "a.txt"), "one");
  EXPECT_FALSE(std::filesystem::exists(marker));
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
