/*
 * Runs `kivo outdated` as a program against git repositories made on the spot and compares its
 * table, JSON and exit codes with literal text. Where a test needs remotes it builds them first,
 * because their URLs go into the `kivo.toml` it writes next. The command then starts in the
 * project folder under the temporary directory. Column spacing is part of the comparison, so a
 * change to the table's layout fails here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/git_fixture.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class OutdatedCli : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    stdfs::create_directories(project());
  }

  stdfs::path project() const { return tmp() / "proj"; }

  // A remote with one commit per tag, in the order given.
  std::string tagged(const std::string& name, const std::vector<std::string>& tags) {
    GitRemote& r = remote(name);
    // The first commit carries no tag. Each tag then gets a commit of its own, so HEAD ends on the
    // last one: for `plain` it is the commit of `nightly`.
    r.commit({{"README.md", name}});
    for (const std::string& tag : tags) {
      r.commit({{"CHANGES.md", tag}}, tag);
      r.tag(tag);
    }
    return r.url();
  }

  RunResult kivo(std::vector<std::string> args) const {
    RunOptions options;
    options.cwd = project();
    options.env = {{"NO_COLOR", "1"}, {"KIVO_CACHE_DIR", (tmp() / "cache").string()}};
    return run_kivo(args, options);
  }
};

TEST_F(OutdatedCli, EachKindOfConstraintAgainstTheRemoteTags) {
  std::string caret = tagged("caret", {"v1.2.0", "v1.4.1", "v2.0.0"});
  std::string three = tagged("three", {"v1.0.0", "v2.1.0"});
  std::string newest = tagged("newest", {"v1.0.0", "v1.1.0-rc.1"});
  std::string branch = tagged("branch", {"v0.1.0", "v0.2.0"});
  std::string twins = tagged("twins", {"1.0.0", "v1.0.0", "0.9.0"});
  std::string plain = tagged("plain", {"release-2024", "nightly"});
  std::string head = remote("plain").rev_parse("HEAD");
  // `local` has no URL, `gone` points at a repository that does not exist and `mine` is under
  // `local-dependencies`. None of the three has a row in the expected table, and the missing
  // repository still leaves exit code 0 and an empty standard error.
  write_file(project() / "kivo.toml",
             "[dependencies.caret]\nurl = \"" + caret + "\"\nversion = \"^1.2\"\n\n"
             "[dependencies.local]\npath = \"../local\"\n\n"
             "[dependencies.three]\nurl = \"" + three + "\"\nversion = \"^3\"\n\n"
             "[dependencies.gone]\nurl = \"file://" + (tmp() / "missing.git").string() + "\"\n\n"
             "[dependencies.newest]\nurl = \"" + newest + "\"\n\n"
             "[dependencies.branch]\nurl = \"" + branch + "\"\nversion = \"main\"\n\n"
             "[dependencies.twins]\nurl = \"" + twins + "\"\n\n"
             "[dependencies.plain]\nurl = \"" + plain + "\"\n\n"
             "[local-dependencies.mine]\nurl = \"" + caret + "\"\n");
  write_file(project() / "kivo.lock",
             "version = 3\n\n"
             "[dependencies.caret]\nurl = \"" + caret + "\"\nversion = \"v1.2.0\"\ncommit = \"" + std::string(40, 'a') + "\"\n\n"
             "[dependencies.three]\nurl = \"" + three + "\"\nversion = \"v1.0.0\"\n\n"
             "[dependencies.branch]\nurl = \"" + branch + "\"\nversion = \"v0.1.0\"\n\n"
             "[dependencies.plain]\nurl = \"" + plain + "\"\ncommit = \"" + std::string("0123456789abcdef0123456789abcdef01234567") + "\"\n\n"
             "[items]\n\n[dependency_model_aliases]\n");

  RunResult text = kivo({"outdated"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  std::string h12 = head.substr(0, 12);
  // `^1.2` admits v1.4.1 but not v2.0.0. No tag fits `^3`, and `main` is no version range, so both
  // rows keep the locked version as updateable. Without a constraint the newest tag counts, a
  // pre-release included, and v1.0.0 is shown rather than its twin 1.0.0. `plain` has no version
  // tags, so its HEAD commit stands in, cut to 12 digits like the locked one.
  EXPECT_EQ(text.out,
            "SOURCE  LOCKED        CONSTRAINT  UPDATEABLE    LATEST\n"
            "caret   v1.2.0        ^1.2        v1.4.1        v2.0.0\n"
            "three   v1.0.0        ^3          v1.0.0        v2.1.0\n"
            "newest  -             latest      v1.1.0-rc.1   v1.1.0-rc.1\n"
            "branch  v0.1.0        main        v0.1.0        v0.2.0\n"
            "twins   -             latest      v1.0.0        v1.0.0\n"
            "plain   0123456789ab  HEAD        " + h12 + "  " + h12 + "\n");

  RunResult json = kivo({"outdated", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("[{\"source\":\"caret\",\"locked\":\"v1.2.0\",\"constraint\":\"^1.2\","
                                   "\"updateable\":\"v1.4.1\",\"latest\":\"v2.0.0\"},"))
      << json.out;
  EXPECT_TRUE(json.out.ends_with("\"updateable\":\"" + h12 + "\",\"latest\":\"" + h12 + "\"}]\n")) << json.out;
}

TEST_F(OutdatedCli, AFailingHeadQueryShowsADashAndWidthsCountBytes) {
  // A repository whose HEAD names a branch that was never pushed.
  stdfs::path bare = tmp() / "headless.git";
  run_git_in(tmp().path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  GitRemote& source = remote("src");
  source.commit({{"a", "1"}});
  source.tag("nightly");
  // HEAD of the bare repository names `main`, but only `other` and the tag arrive. The tag list
  // can be read and holds no version, so the command turns to HEAD, which resolves to nothing.
  source.git({"push", "-q", "file://" + bare.string(), "HEAD:refs/heads/other", "refs/tags/nightly"});
  // Four characters of two bytes each make 8 bytes, so the SOURCE column is 8 wide and the name
  // gets no fill beyond the two-space gap.
  write_file(project() / "kivo.toml", "[dependencies.\"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\"]\nurl = \"file://" +
                                          bare.string() + "\"\n");
  RunResult r = kivo({"outdated"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "SOURCE    LOCKED  CONSTRAINT  UPDATEABLE  LATEST\n"
            "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4  -       HEAD        -           -\n");
}

TEST_F(OutdatedCli, NoGitDependencyAndHostileUrls) {
  // The second URL has the form of a git option that would run `touch pwned`. It yields no row,
  // and the missing file at the end shows that the command did not run in the project folder.
  write_file(project() / "kivo.toml",
             "[dependencies.local]\npath = \"../local\"\n\n"
             "[dependencies.evil]\nurl = \"--upload-pack=touch pwned\"\n");
  RunResult text = kivo({"outdated"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "  no git dependencies to check\n");
  RunResult json = kivo({"outdated", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  EXPECT_FALSE(stdfs::exists(project() / "pwned"));
}

TEST_F(OutdatedCli, ABrokenLockOrManifestEndsTheCommand) {
  write_file(project() / "kivo.toml", "[dependencies\n");
  RunResult manifest = kivo({"outdated"});
  EXPECT_EQ(manifest.exit_code, 2);
  EXPECT_TRUE(manifest.err.starts_with("error: config error: ")) << manifest.err;
  // An empty manifest is valid, which lets the next run get as far as the broken lock.
  write_file(project() / "kivo.toml", "");
  write_file(project() / "kivo.lock", "not toml [");
  RunResult lock = kivo({"outdated"});
  EXPECT_EQ(lock.exit_code, 2);
  EXPECT_TRUE(lock.err.starts_with("error: lock error: ")) << lock.err;
}

}  // namespace
}  // namespace kivo::test
