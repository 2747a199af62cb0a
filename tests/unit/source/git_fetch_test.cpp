#include "source/git_fetch.hpp"

#include <gtest/gtest.h>

#include "source/git_cache.hpp"
#include "support/git_fixture.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/tar_builder.hpp"

namespace kivo::source {
namespace {

using test::GitRemote;

// The reference alone: the lease is released at once.
Result<ResolvedRef> released(Result<FetchedSource> fetched) {
  if (!fetched) {
    return std::move(fetched).error();
  }
  return std::move(fetched->resolved);
}

TEST(GitUrlTest, NormalisesHostShorthandsOnly) {
  struct Case {
    const char* input;
    const char* expected;
  };
  std::vector<Case> cases = {
      {"  github.com/org/tools ", "https://github.com/org/tools"},
      {"GitHub.com/Org/Tools", "https://GitHub.com/Org/Tools"},
      {"gitlab.com/group/project", "https://gitlab.com/group/project"},
      {"https://github.com/org/tools", "https://github.com/org/tools"},
      {"git@github.com:org/tools.git", "git@github.com:org/tools.git"},
      {"github.company.com/org/tools", "github.company.com/org/tools"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_git_url(c.input), c.expected) << c.input;
  }
}

TEST(GitUrlTest, GithubTestIgnoresTheHostsLetterCase) {
  EXPECT_TRUE(is_github_url("https://GITHUB.COM/org/tools"));
  EXPECT_TRUE(is_github_url("git@github.com:org/tools.git"));
  EXPECT_FALSE(is_github_url("https://gitlab.com/org/tools"));
  EXPECT_FALSE(is_github_url("https://github.com.evil.example/org/tools"));
  EXPECT_FALSE(is_github_url("file:///srv/github.com/org/tools"));
}

class GitFetchTest : public test::GitFixture {
 protected:
  GlobalCache cache() const { return GlobalCache{tmp() / "cache"}; }

  Result<ResolvedRef> fetch(const std::string& url, std::optional<std::string> request,
                            std::optional<std::string> pinned = std::nullopt) {
    return released(fetch_git_source(url, request, "tools", cache(), pinned, diagnostics));
  }
  std::string head(const std::filesystem::path& dir) const { return run_git_in(dir, {"rev-parse", "HEAD"}); }

  Diagnostics diagnostics;
};

TEST_F(GitFetchTest, AVersionRequestPicksTheFirstMatchingTagInServerOrder) {
  GitRemote& repo = remote("tools");
  std::string plain = repo.commit({{"a.txt", "plain"}});
  repo.tag("1.2.0");
  std::string prefixed = repo.commit({{"a.txt", "prefixed"}});
  repo.tag("v1.2.0");
  repo.commit({{"a.txt", "newer"}});
  repo.tag("v1.3.0");

  Result<ResolvedRef> got = fetch(repo.url(), "v1.2.0");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->source_name, "tools");
  EXPECT_EQ(got->version_tag, "1.2.0");
  EXPECT_EQ(semver::to_string(got->version.value()), "1.2.0");
  EXPECT_EQ(got->commit, plain);
  EXPECT_EQ(head(got->tree_path), plain);
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(GitFetchTest, NoRequestTakesTheHighestRelease) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0", true);
  std::string two = repo.commit({{"a.txt", "two"}});
  std::string tag_object = repo.tag("v2.0.0", true);
  repo.commit({{"a.txt", "unreleased"}});

  Result<ResolvedRef> got = fetch(repo.url(), std::nullopt);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->version_tag, "v2.0.0");
  // The listed id of an annotated tag is the tag object's.
  EXPECT_EQ(got->commit, tag_object);
  EXPECT_EQ(head(got->tree_path), two);
}

TEST_F(GitFetchTest, WithoutReleasesTheDefaultBranchIsUsedWithAWarning) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("latest");
  repo.tag("release-1");
  std::string tip = repo.commit({{"a.txt", "two"}});

  Result<ResolvedRef> got = fetch(repo.url(), std::nullopt);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->commit, tip);
  EXPECT_FALSE(got->version);
  EXPECT_FALSE(got->version_tag);
  EXPECT_EQ(head(got->tree_path), tip);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].code, "no-releases");
  EXPECT_EQ(diagnostics[0].level, DiagnosticLevel::Warning);
  EXPECT_EQ(diagnostics[0].message,
            "no releases found for " + repo.url() + ", using latest commit from default branch");
}

TEST_F(GitFetchTest, ARequestThatIsNoVersionIsAGitReference) {
  GitRemote& repo = remote("tools");
  std::string main_tip = repo.commit({{"a.txt", "main"}});
  repo.branch("1.2");
  std::string branch_tip = repo.commit({{"a.txt", "one-two"}});
  repo.switch_to("main");
  repo.branch("feature/main");
  repo.commit({{"a.txt", "twin"}});

  Result<ResolvedRef> branch = fetch(repo.url(), "1.2");
  ASSERT_TRUE(branch) << branch.error().message();
  EXPECT_EQ(branch->commit, branch_tip);
  EXPECT_FALSE(branch->version);
  EXPECT_FALSE(branch->version_tag);
  EXPECT_EQ(head(branch->tree_path), branch_tip);

  Result<ResolvedRef> main = fetch(repo.url(), "main");
  ASSERT_TRUE(main) << main.error().message();
  EXPECT_EQ(main->commit, main_tip);
  EXPECT_EQ(head(main->tree_path), main_tip);
}

TEST_F(GitFetchTest, MissingVersionsAndReferencesAreErrors) {
  GitRemote& repo = remote("tools");
  std::string commit = repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");

  Result<ResolvedRef> version = fetch(repo.url(), "v9.9.9");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "source error: " + repo.url() + ": version tag `v9.9.9` not found");

  // A commit id is looked up by name, like any reference.
  Result<ResolvedRef> by_commit = fetch(repo.url(), commit);
  ASSERT_FALSE(by_commit);
  const auto* git = by_commit.error().get_if<AppError::Git>();
  ASSERT_NE(git, nullptr);
  EXPECT_EQ(git->output, "reference `" + commit + "` not found");
}

TEST_F(GitFetchTest, APinnedCommitReplacesTheChosenOneAndKeepsTheTag) {
  GitRemote& repo = remote("tools");
  std::string old = repo.commit({{"a.txt", "locked"}});
  repo.commit({{"a.txt", "tagged"}});
  repo.tag("v1.0.0");

  for (int round = 0; round < 2; ++round) {  // a new entry, then an existing one
    Result<ResolvedRef> got = fetch(repo.url(), "1.0.0", old);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->version_tag, "v1.0.0");
    EXPECT_EQ(got->commit, old);
    EXPECT_EQ(head(got->tree_path), old) << round;
  }
}

TEST_F(GitFetchTest, APinnedCommitTheServerLacksIsUnreachable) {
  GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  std::string gone(40, 'b');

  for (int round = 0; round < 2; ++round) {  // a new entry, then an existing one
    Result<ResolvedRef> got = fetch(repo.url(), "v1.0.0", gone);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "locked commit " + gone + " is no longer reachable in " + repo.url() +
                                         " \u2014 the tag may have been force-pushed");
    EXPECT_EQ(error::exit_code_class(got.error()), 2);
    ASSERT_TRUE(fetch(repo.url(), "v1.0.0"));
  }
  Result<ResolvedRef> locked = released(fetch_locked_git_source(repo.url(), gone, "tools", cache()));
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is<AppError::LockedCommitUnreachable>());
}

TEST_F(GitFetchTest, ALockedCommitIsFetchedWithoutTagOrVersion) {
  GitRemote& repo = remote("tools");
  std::string locked = repo.commit({{"a.txt", "locked"}});
  repo.commit({{"a.txt", "later"}});
  Result<ResolvedRef> got = released(fetch_locked_git_source(repo.url(), locked, "tools", cache()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->commit, locked);
  EXPECT_FALSE(got->version);
  EXPECT_FALSE(got->version_tag);
  EXPECT_EQ(test::read_file(got->tree_path / "a.txt"), "locked");
}

TEST_F(GitFetchTest, FailuresBeforeTheRevisionStayGitErrors) {
  GitRemote& repo = remote("tools");
  std::string commit = repo.commit({{"a.txt", "one"}});
  // A clone that fails is no sign of a vanished commit.
  Result<ResolvedRef> missing_repo =
      released(fetch_locked_git_source("file://" + (tmp() / "nowhere.git").string(), commit, "tools", cache()));
  ASSERT_FALSE(missing_repo);
  EXPECT_TRUE(missing_repo.error().is<AppError::Git>()) << missing_repo.error().message();

  test::ScopedEnv path("PATH", (tmp() / "no-programs").string());
  Result<ResolvedRef> no_git = released(fetch_locked_git_source(repo.url(), commit, "tools", cache()));
  ASSERT_FALSE(no_git);
  ASSERT_TRUE(no_git.error().is<AppError::Git>()) << no_git.error().message();
  EXPECT_NE(no_git.error().message().find("failed to execute git"), std::string::npos);
}

TEST_F(GitFetchTest, AGithubSourceIsDownloadedAsAnArchive) {
  std::string commit(40, 'c');
  test::TestHttpServer server([&](const std::string& path) {
    if (path == "/org/tools/archive/" + commit + ".tar.gz") {
      return test::HttpReply{200, test::tar_gz({{"tools-c/", '5'}, {"tools-c/SKILL.md", '0', "# skill"}})};
    }
    if (path.find("/gone/") != std::string::npos) {
      return test::HttpReply{404, "Not Found"};
    }
    return test::HttpReply{500, "broken"};
  });
  Result<ResolvedRef> got =
      released(fetch_locked_git_source("https://github.com/org/tools.git", commit, "tools", cache(),
                                       server.base_url()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(test::read_file(got->tree_path / "SKILL.md"), "# skill");
  EXPECT_EQ(got->tree_path.parent_path(), cache().archives_dir());

  Result<ResolvedRef> gone =
      released(fetch_locked_git_source("https://github.com/org/gone", commit, "tools", cache(), server.base_url()));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is<AppError::LockedCommitUnreachable>()) << gone.error().message();

  Result<ResolvedRef> broken =
      released(fetch_locked_git_source("https://github.com/org/other", commit, "tools", cache(), server.base_url()));
  ASSERT_FALSE(broken);
  const auto* http = broken.error().get_if<AppError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 500);
}

}  // namespace
}  // namespace kivo::source
