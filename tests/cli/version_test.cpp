/*
 * Runs the real `kivo version` command in a throwaway git repository and compares its exit code,
 * stdout, stderr, manifest, commit, tag and remote with what a release should leave. The fixture
 * commits a package at 1.4.7 beside an empty bare origin. A test edits files, commits them, since
 * an unclean tree is refused, and then runs the command. Runs within one test build on each other:
 * a release that succeeds moves the version the next one starts from, and a refused one must not.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/git_fixture.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// Refusals are compared with the whole of stderr, so this prefix has to match to the last space.
const std::string k_refused = "error: config error: invalid config: ";

// The text has no comment and no unknown table, so rewriting it drops nothing and a plain release
// can be expected to leave stderr empty.
std::string manifest_at(const std::string& version) {
  return "[package]\nname = \"pkg\"\nversion = \"" + version + "\"\n\n[dependencies]\n\n[settings]\n";
}

// A package repository with a bare `origin`, committed clean.
class VersionCli : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    // Started from the temporary folder because the package folder does not exist yet.
    run_git_in(tmp().path(), {"init", "-q", "--bare", "-b", "main", origin().string()});
    stdfs::create_directories(repo());
    git({"init", "-q", "-b", "main"});
    git({"remote", "add", "origin", origin().string()});
    // Keeps whatever lands in `.kivo/` out of `git status`, where it would make the tree unclean,
    // and out of the `git add -A` of commit_all.
    write_file(repo() / ".gitignore", ".kivo/\n");
    write_file(repo() / "kivo.toml", manifest_at("1.4.7"));
    write_file(repo() / "skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints\n---\nLint.\n");
    commit_all();
  }

  stdfs::path origin() const { return tmp() / "origin.git"; }
  stdfs::path repo() const { return tmp() / "pkg"; }
  std::string git(const std::vector<std::string>& args) const { return run_git_in(repo(), args); }
  void commit_all() const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", "work"});
  }

  // The author and committer come from the environment, so the release commit does not depend on
  // the machine's git configuration and its author can be checked by name. The cache stays inside
  // the temporary folder.
  RunResult kivo(std::vector<std::string> args) const {
    RunOptions options;
    options.cwd = repo();
    options.env = {{"NO_COLOR", "1"},
                   {"KIVO_OFFLINE", "1"},
                   {"KIVO_CACHE_DIR", (tmp() / "cache").string()},
                   {"GIT_AUTHOR_NAME", "Rel Ease"},
                   {"GIT_AUTHOR_EMAIL", "rel@kivo.invalid"},
                   {"GIT_COMMITTER_NAME", "Rel Ease"},
                   {"GIT_COMMITTER_EMAIL", "rel@kivo.invalid"}};
    return run_kivo(args, options);
  }
};

TEST_F(VersionCli, BumpsCommitsAndTagsWithTheChangelogRolled) {
  // The line endings are CRLF on purpose: the old lines must come back with theirs untouched.
  write_file(repo() / "CHANGELOG.md", "# Changelog\r\n\r\n## [Unreleased]\r\n- faster\r\n\r\n## [1.4.7]\r\n- old\r\n");
  commit_all();
  RunResult r = kivo({"version", "minor"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "v1.5.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(read_file(repo() / "kivo.toml").find("version = \"1.5.0\""), std::string::npos);
  std::string changelog = read_file(repo() / "CHANGELOG.md");
  // The inserted heading ends its lines with a bare LF, while the lines around it keep CRLF. The
  // text between this prefix and the suffix checked next, where the heading is completed, is left
  // open.
  EXPECT_TRUE(changelog.starts_with("# Changelog\r\n\r\n## [Unreleased]\n\n## [1.5.0] - ")) << changelog;
  EXPECT_TRUE(changelog.ends_with("\n- faster\r\n\r\n## [1.4.7]\r\n- old\r\n")) << changelog;

  // An empty status shows that the release commit took in everything the command changed.
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(git({"log", "-1", "--format=%s|%an"}), "v1.5.0|Rel Ease");
  EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}), "CHANGELOG.md\nkivo.toml");
  // An annotated tag is an object of type `tag`; a lightweight one would answer `commit` here.
  EXPECT_EQ(git({"cat-file", "-t", "v1.5.0"}), "tag");
  EXPECT_EQ(git({"tag", "-l", "--format=%(contents:subject)", "v1.5.0"}), "v1.5.0");
  // `^{commit}` peels the tag object down to its commit. Without it the tag's own id would be
  // compared and never equal HEAD.
  EXPECT_EQ(git({"rev-parse", "v1.5.0^{commit}"}), git({"rev-parse", "HEAD"}));
  // Nothing was pushed.
  EXPECT_EQ(run_git_in(origin(), {"tag", "--list"}), "");

  // The changelog of an empty section is still rolled, with a warning.
  RunResult again = kivo({"version", "patch"});
  // The first run moved `- faster` under 1.5.0, which left [Unreleased] empty, and the patch now
  // counts from 1.5.0 to 1.5.1.
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "v1.5.1\n");
  EXPECT_EQ(again.err, "warning: CHANGELOG.md has no entries under [Unreleased]\n");
}

TEST_F(VersionCli, TheRewriteOfTheManifestSaysWhatItDrops) {
  write_file(repo() / "kivo.toml",
             "# Released by CI.\n" + manifest_at("1.4.7") + "\n[tool.release]\nchannel = \"beta\"\n");
  commit_all();
  RunResult r = kivo({"version", "patch", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true,\"pushed\":false,\"tag\":\"v1.4.8\",\"version\":\"1.4.8\"}\n");
  // The warning goes to stderr, so stdout stays a single JSON line that a script can parse.
  EXPECT_EQ(r.err,
            "warning: kivo.toml is rewritten in canonical form, which drops 1 comment line and unknown table "
            "`[tool.release]`\n");
}

TEST_F(VersionCli, PushSendsTheBranchThenTheTagAndPrintsJson) {
  // A major bump resets the lower parts: 1.4.7 becomes 2.0.0.
  RunResult r = kivo({"version", "major", "--push", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true,\"pushed\":true,\"tag\":\"v2.0.0\",\"version\":\"2.0.0\"}\n");
  // The origin started empty, so its branch and its tag can only come from this run.
  EXPECT_EQ(run_git_in(origin(), {"rev-parse", "refs/heads/main"}), git({"rev-parse", "HEAD"}));
  EXPECT_EQ(run_git_in(origin(), {"tag", "--list"}), "v2.0.0");
  // Without CHANGELOG.md only the manifest is committed.
  EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}), "kivo.toml");

  // An exact version is taken in place of a bump word, and without `--push` the origin is left
  // out.
  RunResult plain = kivo({"version", "2.1.0", "--json"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "{\"ok\":true,\"pushed\":false,\"tag\":\"v2.1.0\",\"version\":\"2.1.0\"}\n");
}

TEST_F(VersionCli, RefusalsLeaveTheManifestAlone) {
  // Occupies the tag that a patch from 1.4.7 would need.
  git({"tag", "v1.4.8"});
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Bump words are case-sensitive, so `Patch` is read as a version and fails. `1.2.0-rc.1` gets a
  // message of its own, apart from text that is no semver at all.
  const std::vector<Case> cases = {
      {{"version", "patch"}, "tag `v1.4.8` already exists"},
      {{"version", "1.4.7"}, "new version `1.4.7` matches current version `1.4.7`"},
      {{"version", "Patch"}, "requested version must be valid semver (X.Y.Z), got `Patch`"},
      {{"version", "v1.2.3"}, "requested version must be valid semver (X.Y.Z), got `v1.2.3`"},
      {{"version", "1.2.0-rc.1"}, "requested version must be plain X.Y.Z (no prerelease/build): `1.2.0-rc.1`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, k_refused + c.message + "\n");
    EXPECT_EQ(r.out, "");
    // Checked after each case, as the next one counts on the version still being 1.4.7.
    EXPECT_EQ(read_file(repo() / "kivo.toml"), manifest_at("1.4.7"));
  }

  // A file git does not track yet is enough to make the tree unclean.
  write_file(repo() / "notes.txt", "untracked");
  RunResult unclean = kivo({"version", "minor"});
  EXPECT_EQ(unclean.exit_code, 2);
  EXPECT_EQ(unclean.err, k_refused + "working tree must be clean before running `kivo version`\n");
  stdfs::remove(repo() / "notes.txt");

  // Each broken manifest is committed first, so that the unclean tree is not what gets refused.
  write_file(repo() / "kivo.toml", manifest_at("1.4"));
  commit_all();
  RunResult loose = kivo({"version", "minor"});
  EXPECT_EQ(loose.err, k_refused + "[package].version must be valid semver (X.Y.Z), got `1.4`\n");

  // A name of blanks counts as empty.
  write_file(repo() / "kivo.toml", "[package]\nname = \" \"\nversion = \"1.0.0\"\n");
  commit_all();
  EXPECT_EQ(kivo({"version", "minor"}).err, k_refused + "[package].name must not be empty\n");
  write_file(repo() / "kivo.toml", "[dependencies]\n");
  commit_all();
  EXPECT_EQ(kivo({"version", "minor"}).err, k_refused + "kivo.toml must contain [package] with name and version\n");
}

TEST_F(VersionCli, PackageCheckGateRefusesUnlessForced) {
  write_file(repo() / "skills/stray.txt", "x");
  // A second faulty skill, with no name in its front matter, beside the stray file.
  write_file(repo() / "skills/bad/SKILL.md", "---\ndescription: x\nmcp-tools: [a]\n---\n");
  commit_all();
  RunResult refused = kivo({"version", "patch"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(refused.err.starts_with(k_refused + "package check failed:\n  - ")) << refused.err;
  // The leading line break pins a whole list item without fixing its place among the findings.
  EXPECT_NE(refused.err.find("\n  - skill `stray.txt` is missing SKILL.md\n"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(repo() / "kivo.toml"), manifest_at("1.4.7"));

  // The refused run changed nothing, so the forced one still goes from 1.4.7 to 1.4.8. The
  // findings that stopped the first run now come out as warnings.
  RunResult forced = kivo({"version", "patch", "--force", "--json"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "{\"ok\":true,\"pushed\":false,\"tag\":\"v1.4.8\",\"version\":\"1.4.8\"}\n");
  EXPECT_TRUE(forced.err.starts_with("warning (--force): ")) << forced.err;
  EXPECT_NE(forced.err.find("warning (--force): skill `stray.txt` is missing SKILL.md\n"), std::string::npos);
}

TEST_F(VersionCli, ValidationGateRunsWithoutContentFolders) {
  stdfs::remove_all(repo() / "skills");
  // The dependency points at a repository that is never created, so validation fails even though
  // the package has no skills left to check.
  write_file(repo() / "kivo.toml", "[package]\nname = \"pkg\"\nversion = \"1.4.7\"\n\n[dependencies.gone]\nurl = \"file://" +
                                       (tmp() / "missing.git").string() + "\"\n");
  commit_all();
  RunResult refused = kivo({"version", "patch"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_TRUE(refused.err.starts_with("error: ")) << refused.err;
  EXPECT_EQ(refused.err.find("warning (--force)"), std::string::npos);

  RunResult forced = kivo({"version", "patch", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "v1.4.8\n");
  EXPECT_TRUE(forced.err.starts_with("warning (--force): validate failed: ")) << forced.err;
}

TEST_F(VersionCli, DetachedHeadMattersOnlyForPushAndGitFailuresNameTheirStep) {
  // HEAD now sits on main's commit without a branch. The local release below moves only HEAD, and
  // main stays at 1.4.7.
  git({"checkout", "-q", "--detach"});
  RunResult local = kivo({"version", "patch"});
  ASSERT_EQ(local.exit_code, 0) << local.err;
  EXPECT_EQ(local.out, "v1.4.8\n");
  // Taken after the local release, so the refused push is measured against 1.4.8 and not against
  // the fixture's state.
  const std::string head = git({"rev-parse", "HEAD"});
  const std::string released = read_file(repo() / "kivo.toml");
  RunResult push = kivo({"version", "patch", "--push"});
  EXPECT_EQ(push.exit_code, 2);
  EXPECT_EQ(push.err, k_refused + "cannot push from detached HEAD\n");
  // Refused before the first write: no commit, no tag, the manifest as it was.
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git({"tag", "--list", "v1.4.9"}), "");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(read_file(repo() / "kivo.toml"), released);
  // So the retry from a branch goes through.
  git({"switch", "-q", "-c", "release"});
  // The refusal used up no version: the patch goes from 1.4.8 to 1.4.9.
  RunResult retry = kivo({"version", "patch", "--push"});
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(retry.out, "v1.4.9\n");
  // v1.4.8 exists only locally, so its absence here shows that the push sends the new tag and not
  // every tag.
  EXPECT_EQ(run_git_in(origin(), {"tag", "--list"}), "v1.4.9");

  git({"checkout", "-q", "main"});
  git({"remote", "remove", "origin"});
  RunResult no_origin = kivo({"version", "3.0.0", "--push"});
  // A git command that fails exits with 3, while a refusal by the command's own checks exits with
  // 2.
  EXPECT_EQ(no_origin.exit_code, 3);
  EXPECT_TRUE(no_origin.err.starts_with("error: ")) << no_origin.err;
  EXPECT_NE(no_origin.err.find("git push origin main"), std::string::npos) << no_origin.err;

  stdfs::path outside = tmp() / "outside";
  write_file(outside / "kivo.toml", manifest_at("1.0.0"));
  RunOptions options;
  options.cwd = outside;
  // The ceiling stops git from searching above the temporary folder, where an enclosing repository
  // would make this one look valid.
  options.env = {{"NO_COLOR", "1"}, {"GIT_CEILING_DIRECTORIES", tmp().path().string()}};
  RunResult not_repo = run_kivo({"version", "patch"}, options);
  EXPECT_EQ(not_repo.exit_code, 3);
  EXPECT_NE(not_repo.err.find("git status --porcelain"), std::string::npos) << not_repo.err;
}

}  // namespace
}  // namespace kivo::test
