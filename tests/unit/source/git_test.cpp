#include "source/git.hpp"

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"
#include "support/scoped_env.hpp"

namespace kivo::source {
namespace {

using test::GitFixture;
using test::ScopedEnv;

TEST(GitParseTest, CommandTextJoinsTheArgumentsAndHidesPasswords) {
  EXPECT_EQ(git_command_display({}), "git");
  EXPECT_EQ(git_command_display({"ls-remote", "--tags", "https://ann:s3cret@example.com/o/r.git"}),
            "git ls-remote --tags https://ann:***@example.com/o/r.git");
}

// Every run may reach a remote: each carries the transfer limit and the
// bound on the pack windows it maps, and an http(s) URL's credentials reach
// git only as the URL it is told to use, never as an argument a clone or
// `remote set-url` would store.
TEST(GitParseTest, ArgumentsCarryTheTransferLimitAndNoCredential) {
  const std::vector<std::string> limit = {"-c", "http.lowSpeedLimit=1",         "-c", "http.lowSpeedTime=60",
                                          "-c", "core.packedGitWindowSize=4m", "-c", "core.packedGitLimit=16m"};
  auto with_limit = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = limit;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_EQ(git_arguments({"status"}), with_limit({"status"}));
  EXPECT_EQ(git_arguments({"clone", "--end-of-options", "https://tok@h:8443/o.git", "/tmp/x"}),
            with_limit({"-c", "url.https://tok@h:8443/o.git.insteadOf=https://h:8443/o.git", "clone",
                        "--end-of-options", "https://h:8443/o.git", "/tmp/x"}));
  // git reads a -c setting up to its first '='.
  EXPECT_EQ(git_arguments({"ls-remote", "http://u:p=w@h/o.git"}),
            with_limit({"-c", "url.http://u:p%3Dw@h/o.git.insteadOf=http://h/o.git", "ls-remote", "http://h/o.git"}));
  // A run through the stored remote gets the same rewrite, once.
  EXPECT_EQ(git_arguments({"fetch", "origin"}, "https://tok@h/o.git"),
            with_limit({"-c", "url.https://tok@h/o.git.insteadOf=https://h/o.git", "fetch", "origin"}));
  EXPECT_EQ(git_arguments({"remote", "set-url", "origin", "https://tok@h/o.git"}, "https://tok@h/o.git"),
            with_limit({"-c", "url.https://tok@h/o.git.insteadOf=https://h/o.git", "remote", "set-url", "origin",
                        "https://h/o.git"}));
  // ssh needs its user name; a local or plain URL has nothing to hide.
  for (const char* url : {"ssh://git@h/o.git", "git@h:o.git", "file:///srv/o.git", "https://h/o.git"}) {
    EXPECT_EQ(git_arguments({"ls-remote", url}, url), with_limit({"ls-remote", url})) << url;
  }
}

TEST(GitParseTest, FindsATagsOwnAndPeeledIdsByWholeName) {
  std::string listing =
      "a1\trefs/tags/v1\n"
      "a2\trefs/tags/v1^{}\n"
      "l1\trefs/tags/light\n"
      "x1\trefs/tags/pre/v1\n"
      "h1\trefs/heads/main\n";
  std::optional<ListedTag> annotated = find_listed_tag(listing, "v1");
  ASSERT_TRUE(annotated);
  EXPECT_EQ(annotated->id, "a1");
  EXPECT_EQ(annotated->peeled, "a2");
  std::optional<ListedTag> light = find_listed_tag(listing, "light");
  ASSERT_TRUE(light);
  EXPECT_EQ(light->id, "l1");
  EXPECT_EQ(light->peeled, std::nullopt);
  EXPECT_FALSE(find_listed_tag(listing, "main"));
  EXPECT_FALSE(find_listed_tag(listing, "pre"));
}

TEST(GitParseTest, CrlfAndLfListingsParseAlike) {
  std::string lf = "aaa\trefs/heads/main\n bbb \trefs/tags/v1\nno tab here\n";
  std::string crlf = "aaa\trefs/heads/main\r\n bbb \trefs/tags/v1\r\nno tab here\r\n";
  for (const std::string& text : {lf, crlf}) {
    std::vector<RemoteRefLine> lines = parse_ls_remote(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].id, "aaa");
    EXPECT_EQ(lines[0].name, "refs/heads/main");
    EXPECT_EQ(lines[1].id, "bbb");
    EXPECT_EQ(lines[1].name, "refs/tags/v1");
  }
}

TEST(GitParseTest, SelectsTheExactRefNotATailMatch) {
  std::vector<RemoteRefLine> lines = parse_ls_remote(
      "b1\trefs/heads/bar/main\n"
      "b2\trefs/heads/main\n"
      "t1\trefs/tags/main\n"
      "h0\tHEAD\n"
      "h1\trefs/heads/HEAD\n"
      "a1\trefs/tags/v1\n"
      "a2\trefs/tags/v1^{}\n"
      "l1\trefs/tags/light\n"
      "p1\trefs/pull/7/head\n"
      "r1\trefs/remotes/origin/dev\n"
      "x1\trefs/heads/feature/x\n");
  struct Case {
    const char* ref;
    std::optional<std::string> id;
  };
  std::vector<Case> cases = {
      {"main", "t1"},            // as git reads it: the tag before the branch, never bar/main
      {"heads/main", "b2"},      // refs/<ref>
      {"refs/heads/main", "b2"},
      {"tags/v1", "a2"},         // refs/<ref>, a tag peeled too
      {"pull/7/head", "p1"},
      {"origin/dev", "r1"},      // refs/remotes/<ref>
      {"HEAD", "h0"},            // HEAD itself before a branch named HEAD
      {"v1", "a2"},              // an annotated tag's commit
      {"light", "l1"},           // a lightweight tag
      {"refs/tags/v1", "a2"},    // a full tag name, peeled as well
      {"refs/pull/7/head", "p1"},
      {"x", std::nullopt},       // feature/x is no match for x
      {"bar", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_remote_ref(lines, c.ref), c.id) << c.ref;
  }
}

TEST(GitParseTest, ReleaseTagsAreVersionsSortedWithPeeledLinesDropped) {
  std::vector<RemoteTag> tags = parse_remote_tags(
      "a\trefs/tags/v1.2.0\n"
      "b\trefs/tags/v1.2.0^{}\n"
      "c\trefs/tags/1.10.0\n"
      "d\trefs/tags/latest\n"
      "e\trefs/tags/vv1.0.0\n"
      "f\trefs/tags/1.0.0\n"
      "g\trefs/tags/1.0.0-rc.1\n"
      "h\trefs/heads/2.0.0\n"
      "i\trefs/tags/V3.0.0\n");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const RemoteTag& tag : tags) {
    seen.emplace_back(tag.tag, tag.commit);
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"1.0.0-rc.1", "g"}, {"1.0.0", "f"}, {"v1.2.0", "a"}, {"1.10.0", "c"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(semver::to_string(tags[2].version), "1.2.0");
}

TEST(GitParseTest, EqualVersionsKeepTheServerOrder) {
  std::vector<RemoteTag> tags = parse_remote_tags("a\trefs/tags/1.2.0\nb\trefs/tags/v1.2.0\nc\trefs/tags/1.1.0\n");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].tag, "1.1.0");
  EXPECT_EQ(tags[1].tag, "1.2.0");
  EXPECT_EQ(tags[2].tag, "v1.2.0");
}

class GitRunnerTest : public GitFixture {};

TEST_F(GitRunnerTest, ReturnsTrimmedOutput) {
  Result<std::string> out = run_git({"--version"}, ".", "report git version");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->starts_with("git version ")) << *out;
  EXPECT_NE(out->back(), '\n');
}

TEST_F(GitRunnerTest, FailureShowsStandardErrorElseStandardOutput) {
  struct Case {
    std::string alias;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"!echo on-out; echo on-err >&2; exit 3", "check alias: exit 3: on-err"},
      {"!echo only-out; exit 4", "check alias: exit 4: only-out"},
      {"!exit 5", "check alias: exit 5: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-c", "alias.probe=" + c.alias, "probe"};
    Result<std::string> out = run_git(args, tmp().path(), "check alias");
    ASSERT_FALSE(out) << c.alias;
    const auto* git = out.error().get_if<AppError::Git>();
    ASSERT_NE(git, nullptr);
    EXPECT_EQ(git->command, "git -c alias.probe=" + c.alias + " probe");
    EXPECT_EQ(git->output, c.expected);
    EXPECT_EQ(error::exit_code_class(out.error()), 3);
  }
}

TEST_F(GitRunnerTest, PasswordsInGitsOwnMessagesAreHidden) {
  std::string url = "https://ann:s3cret@example.invalid/o/r.git";
  Result<std::string> out =
      run_git_with({"-c", "alias.echoing=!f() { echo \"cannot reach $1\" >&2; exit 1; }; f", "echoing"}, url,
                   tmp().path(), "reach remote");
  ASSERT_FALSE(out);
  std::string message = out.error().message();
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  // git is handed the URL without its credentials.
  EXPECT_NE(message.find("cannot reach https://example.invalid/o/r.git"), std::string::npos) << message;
  EXPECT_NE(message.find("`git -c alias.echoing="), std::string::npos) << message;
  EXPECT_NE(message.find(" https://ann:***@example.invalid/o/r.git`"), std::string::npos) << message;
}

TEST_F(GitRunnerTest, AStartFailureNamesTheLabelAndFolder) {
  std::filesystem::path missing = tmp() / "missing";
  Result<std::string> out = run_git({"status"}, missing, "read status");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "git command failed: `git status` \u2014 read status (cwd: " + missing.string() +
                                       "): failed to execute git: No such file or directory");
}

TEST_F(GitRunnerTest, VariablesLocatingAnotherRepositoryAreRemoved) {
  test::GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "a"}});
  std::filesystem::path work = repo.bare().parent_path() / "tools-work";
  ScopedEnv dir("GIT_DIR", (tmp() / "elsewhere").string());
  ScopedEnv tree("GIT_WORK_TREE", (tmp() / "elsewhere").string());
  ScopedEnv index("GIT_INDEX_FILE", (tmp() / "elsewhere/index").string());
  Result<std::string> out = run_git({"rev-parse", "--git-dir"}, work, "find repository");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, ".git");
}

TEST_F(GitRunnerTest, LsRemoteRefPicksTheExactBranchTagOrHead) {
  test::GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "a"}});
  std::string main_commit = repo.commit({{"a.txt", "b"}});
  repo.tag("v1", true);
  repo.branch("bar/main");
  std::string twin = repo.commit({{"a.txt", "twin"}});
  ASSERT_NE(twin, main_commit);

  Result<std::string> branch = git_ls_remote_ref(repo.url(), "main");
  ASSERT_TRUE(branch) << branch.error().message();
  EXPECT_EQ(*branch, main_commit);
  Result<std::string> tag = git_ls_remote_ref(repo.url(), "v1");
  ASSERT_TRUE(tag) << tag.error().message();
  EXPECT_EQ(*tag, main_commit);  // the commit, not the tag object
  Result<std::string> head = git_ls_remote_ref(repo.url(), "HEAD");
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(*head, main_commit);
}

TEST_F(GitRunnerTest, LsRemoteRefTakesTheNamesGitItselfResolves) {
  test::GitRemote& repo = remote("tools");
  std::string first = repo.commit({{"a.txt", "a"}});
  repo.tag("v1.2.0", true);
  std::string second = repo.commit({{"a.txt", "b"}});
  // A pull request's head, as hosts publish it beside the branches.
  run_git_in(repo.bare(), {"update-ref", "refs/pull/42/head", first});
  struct Case {
    const char* ref;
    std::string commit;
  };
  std::vector<Case> cases = {
      {"pull/42/head", first},      {"refs/pull/42/head", first}, {"heads/main", second},
      {"refs/heads/main", second},  {"tags/v1.2.0", first},       {"refs/tags/v1.2.0", first},
      {"v1.2.0", first},            {"main", second},             {"HEAD", second},
  };
  for (const Case& c : cases) {
    Result<std::string> id = git_ls_remote_ref(repo.url(), c.ref);
    ASSERT_TRUE(id) << c.ref << ": " << id.error().message();
    EXPECT_EQ(*id, c.commit) << c.ref;
  }
  EXPECT_FALSE(git_ls_remote_ref(repo.url(), "42/head"));
}

TEST_F(GitRunnerTest, LsRemoteRefReportsAMissingReference) {
  test::GitRemote& repo = remote("tools");
  std::string commit = repo.commit({{"a.txt", "a"}});
  for (const std::string& ref : {std::string("nope"), commit}) {
    Result<std::string> out = git_ls_remote_ref(repo.url(), ref);
    ASSERT_FALSE(out) << ref;
    const auto* git = out.error().get_if<AppError::Git>();
    ASSERT_NE(git, nullptr);
    EXPECT_EQ(git->command, "git ls-remote --end-of-options " + repo.url() + " " + ref + " " + ref + "^{}");
    EXPECT_EQ(git->output, "reference `" + ref + "` not found");
  }
}

TEST_F(GitRunnerTest, ValuesStartingWithADashAreNeverOptions) {
  test::GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "a"}});
  std::filesystem::path marker = tmp() / "ran";
  std::string injected = "--upload-pack=touch " + marker.string() + ";git-upload-pack";
  Result<std::string> as_ref = git_ls_remote_ref(repo.url(), injected);
  EXPECT_FALSE(as_ref);
  Result<std::string> as_url = git_ls_remote_ref(injected, "main");
  EXPECT_FALSE(as_url);
  Result<std::vector<RemoteTag>> as_tags_url = git_list_remote_tags(injected);
  EXPECT_FALSE(as_tags_url);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GitRunnerTest, ListsReleaseTagsWithTheIdsTheServerGives) {
  test::GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "a"}});
  std::string annotated = repo.tag("v1.0.0", true);
  std::string second = repo.commit({{"a.txt", "b"}});
  repo.tag("1.1.0");
  repo.tag("latest");
  Result<std::vector<RemoteTag>> tags = git_list_remote_tags(repo.url());
  ASSERT_TRUE(tags) << tags.error().message();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].tag, "v1.0.0");
  EXPECT_EQ((*tags)[0].commit, annotated);
  EXPECT_EQ((*tags)[1].tag, "1.1.0");
  EXPECT_EQ((*tags)[1].commit, second);
}

}  // namespace
}  // namespace kivo::source
