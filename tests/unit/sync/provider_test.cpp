/*
 * Checks CachedSourceProvider against real git repositories, local paths and package manifests in
 * a temporary directory. Listings are remembered per URL, while fetches go through a global cache
 * with an entry that is switched from commit to commit. A fetch therefore returns a lease along
 * with the tree path, and the tree may be relied on just while that lease is held. Tests release
 * one lease before they fetch the same URL again, and the last one uses a second process to show
 * what the lease prevents.
 */
#include "sync/provider.hpp"

#include <gtest/gtest.h>

#include "source/git_cache.hpp"
#include "support/child_process.hpp"
#include "support/git_fixture.hpp"
#include "sync/stage_package.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using test::GitRemote;

class ProviderTest : public test::GitFixture {
 protected:
  // The base class must be set up first. The project lies one level deeper, in `work/project`, so
  // that a test can use `../shared` and remain inside the temporary directory.
  void SetUp() override {
    test::GitFixture::SetUp();
    cache = source::GlobalCache{tmp() / "cache"};
    project = tmp() / "work/project";
    stdfs::create_directories(project);
    provider.emplace(cache, project);
  }

  source::GlobalCache cache;
  stdfs::path project;
  std::optional<CachedSourceProvider> provider;
  Diagnostics diagnostics;
};

std::vector<std::string> tag_names(const std::vector<resolve::AvailableVersion>& versions) {
  std::vector<std::string> names;
  for (const resolve::AvailableVersion& v : versions) {
    names.push_back(v.tag);
  }
  return names;
}

TEST_F(ProviderTest, ListsEachUrlOnceAndHandsOutCopies) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.md", "one"}});
  repo.tag("v1.10.0");
  repo.commit({{"a.md", "two"}});
  // Tagged after v1.10.0 but expected before it: the list is ordered by version number. Sorting by
  // text would put v1.10.0 first, because `1` comes before `2`.
  repo.tag("v1.2.0");
  auto first = provider->list_versions(repo.url());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(tag_names(*first), (std::vector<std::string>{"v1.2.0", "v1.10.0"}));

  // No git runs for the second listing: the repository is gone.
  stdfs::remove_all(repo.bare());
  // Emptying the returned list must not affect the remembered one, so the second call still has to
  // give both tags.
  first->clear();
  auto second = provider->list_versions(repo.url());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(tag_names(*second), (std::vector<std::string>{"v1.2.0", "v1.10.0"}));
  // Another spelling of the URL is another entry.
  EXPECT_FALSE(provider->list_versions(repo.url() + "/"));
}

TEST_F(ProviderTest, AFailedListingIsTriedAgain) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.md", "one"}});
  repo.tag("v1.0.0");
  // The repository is moved, not deleted, so that the same URL works again later. Had the failure
  // been remembered like a listing, the second call would fail too.
  stdfs::path away = repo.bare().string() + ".away";
  stdfs::rename(repo.bare(), away);
  auto failed = provider->list_versions(repo.url());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<AppError::Git>()) << failed.error().message();
  stdfs::rename(away, repo.bare());
  auto listed = provider->list_versions(repo.url());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(tag_names(*listed), std::vector<std::string>{"v1.0.0"});
}

TEST_F(ProviderTest, FetchesVersionsRefsAndLockedCommits) {
  GitRemote& repo = remote("tools");
  std::string one = repo.commit({{"a.md", "one"}});
  repo.tag("v1.0.0");
  std::string two = repo.commit({{"a.md", "two"}});

  // The version is given without the tag's `v`, and the result names the tag that matched. The
  // newer commit is untagged, so the expected commit is the first one.
  auto version = provider->fetch_version(repo.url(), "1.0.0", "tools", std::nullopt, diagnostics);
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->resolved.commit, one);
  EXPECT_EQ(version->resolved.version_tag, "v1.0.0");
  EXPECT_TRUE(version->lease.has_value());
  // The next fetch has to switch the same cache entry to another commit, so the lease is given up
  // first. The file checks further down read the tree before their lease is released for the same
  // reason.
  version->lease.reset();

  auto head = provider->fetch_ref(repo.url(), "HEAD", "tools", std::nullopt, diagnostics);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->resolved.commit, two);
  EXPECT_EQ(test::read_file(head->resolved.tree_path / "a.md"), "two");
  head.value().lease.reset();

  auto locked = provider->fetch_locked(repo.url(), one, "tools", diagnostics);
  ASSERT_TRUE(locked) << locked.error().message();
  EXPECT_EQ(test::read_file(locked->resolved.tree_path / "a.md"), "one");
  locked.value().lease.reset();

  // A version fetch with a locked commit takes the commit.
  auto pinned = provider->fetch_version(repo.url(), "1.0.0", "tools", two, diagnostics);
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_EQ(pinned->resolved.commit, two);
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(ProviderTest, ALockedCommitTheRemoteLostIsUnreachable) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.md", "one"}});
  repo.tag("v1.0.0");
  // Has the form of a full commit id but names no commit in the repository. Both ways of asking
  // for a locked commit must report it as unreachable instead of falling back to the tag.
  std::string gone(40, 'e');
  auto by_version = provider->fetch_version(repo.url(), "1.0.0", "tools", gone, diagnostics);
  ASSERT_FALSE(by_version);
  EXPECT_EQ(by_version.error().message(), "locked commit " + gone + " is no longer reachable in " + repo.url() +
                                              " \u2014 the tag may have been force-pushed");
  auto locked = provider->fetch_locked(repo.url(), gone, "tools", diagnostics);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is<AppError::LockedCommitUnreachable>()) << locked.error().message();
}

TEST_F(ProviderTest, LocalPathsAreTakenFromTheProjectRoot) {
  stdfs::create_directories(tmp() / "work/shared");
  // Guards the test itself: if the working directory were the project, resolving `../shared`
  // against either one would give the same answer.
  ASSERT_NE(stdfs::current_path(), project);
  auto shared = provider->locate_path("../shared", "shared", diagnostics);
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(shared->tree_path, stdfs::canonical(tmp() / "work/shared"));
  EXPECT_FALSE(shared->commit || shared->version || shared->version_tag);
  auto absolute = provider->locate_path(tmp() / "work/shared", "shared", diagnostics);
  ASSERT_TRUE(absolute) << absolute.error().message();
  EXPECT_EQ(absolute->tree_path, shared->tree_path);
  auto missing = provider->locate_path("../nothing", "nothing", diagnostics);
  ASSERT_FALSE(missing);
  // The message shows the project path and the relative path joined as they are, with the `../`
  // kept, so the expected text is not normalized.
  std::string joined = (project / "../nothing").string();
  EXPECT_TRUE(missing.error().message().starts_with("source error: nothing: failed to resolve path `" + joined + "`"))
      << missing.error().message();
}

TEST_F(ProviderTest, ReadsManifestsAndKeepsTheCallersDiagnostics) {
  diagnostic::push_warning(diagnostics, "earlier", "already there");
  stdfs::path package = tmp() / "pkg";
  stdfs::create_directories(package);
  // A folder without kivo.toml is not an error: the result succeeds and holds an empty optional.
  // The broken manifest at the end, by contrast, is an error.
  auto none = provider->read_manifest(package, diagnostics);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());

  test::write_file(package / "kivo.toml",
                   "[package]\nname = \"pkg\"\nversion = \"1.0.0\"\n[dependencies]\nb = { url = \"https://x/b\" }\n");
  auto manifest = provider->read_manifest(package, diagnostics);
  ASSERT_TRUE(manifest) << manifest.error().message();
  ASSERT_TRUE(manifest->has_value());
  EXPECT_EQ((*manifest)->package.name, "pkg");
  EXPECT_TRUE((*manifest)->dependencies.contains("b"));
  // The warning pushed at the start must survive each read, including the failing one, so the
  // count stays at 1 to the end.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].code, "earlier");

  test::write_file(package / "kivo.toml", "[package\n");
  auto broken = provider->read_manifest(package, diagnostics);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("config error: invalid config: failed to parse "))
      << broken.error().message();
  EXPECT_EQ(diagnostics.size(), 1u);
}

TEST_F(ProviderTest, ALeaseKeepsAnotherProcessFromSwitchingTheEntryBeforeStaging) {
  GitRemote& repo = remote("tools");
  repo.commit({{"agents/a.md", "v1"}});
  repo.tag("v1.0.0");
  repo.commit({{"agents/a.md", "v2"}});
  repo.tag("v2.0.0");
  auto fetched = provider->fetch_version(repo.url(), "1.0.0", "tools", std::nullopt, diagnostics);
  ASSERT_TRUE(fetched) << fetched.error().message();
  ASSERT_TRUE(fetched->lease.has_value());
  Result<source::GitCacheEntry> found = source::git_cache_entry(repo.url(), cache);
  ASSERT_TRUE(found) << found.error().message();
  source::GitCacheEntry entry = std::move(found).value();

  // The second process asks for v2.0.0 in the same cache while this one holds the lease on v1.0.0.
  // Waiting until the entry's lock is contended makes sure that staging happens with the switch
  // already pending.
  pid_t child = test::start_program(KIVO_TEST_HELPER, {"checkout", repo.url(), cache.root.string(), "v2.0.0"});
  bool awaited = test::wait_until([&] { return test::lock_is_awaited(entry.lock); });
  stdfs::path tree = fetched->resolved.tree_path;
  resolve::ResolutionReport report;
  auto staged = stage_package("tools", resolve::LocatedPackage{tree, tree}, std::nullopt, types::Dialect::Claude, {},
                              {},
                              project / ".kivo/staging", report);
  // Must come before wait_program(): the child cannot finish while the lease is held, so the
  // reverse order would hang. The assertions on `awaited` and `staged` follow the wait, so that an
  // early return does not leave the child behind.
  fetched->lease.reset();
  EXPECT_EQ(test::wait_program(child), 0);

  EXPECT_TRUE(awaited) << "the second process never waited for the lease";
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(test::read_file(staged->located.package_root / "agents/a.md"), "v1");
  // The entry has moved on to v2 once the lease was gone, while the staged copy still has v1.
  // Staging must therefore copy the files and not refer to the cache.
  EXPECT_EQ(test::read_file(entry.dir / "agents/a.md"), "v2");
}

}  // namespace
}  // namespace kivo::sync
