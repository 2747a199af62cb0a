#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/git_project.hpp"
#include "support/git_http_server.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

// Git sources over HTTP: a token in the URL reaches the host and nothing
// else, and a host that never answers ends the command.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class GitRemoteCli : public GitProject {
 protected:
  // `base` ("http://127.0.0.1:PORT") with `user` before its host.
  static std::string with_user(const std::string& base, const std::string& user, const std::string& path) {
    return "http://" + user + "@" + base.substr(std::string("http://").size()) + path;
  }

  // Every file below `root` that holds `text`, by relative path.
  static std::vector<std::string> files_holding(const stdfs::path& root, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& rel : tree_of(root)) {
      if (stdfs::is_regular_file(stdfs::symlink_status(root / rel)) &&
          read_file(root / rel).find(text) != std::string::npos) {
        found.push_back(rel);
      }
    }
    return found;
  }
};

TEST_F(GitRemoteCli, ATokenInTheUrlReachesTheHostAndNothingElse) {
  const std::string token = "ghp_S3cretT0ken";
  GitRemote& r = remote("pkg");
  r.commit(package_files());
  r.tag("v1.0.0");
  GitHttpServer host(r.bare().parent_path(), token);
  // The host's 401 is answered with the URL's user name and this password.
  run_git_in(home(), {"config", "--global", "credential.helper", "!f() { echo password=x-oauth; }; f"});
  const std::string url = with_user(host.base_url(), token, "/pkg.git");

  // Cloned by add, refreshed by the syncs after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", url}, {"sync"}, {"--json", "sync"}}) {
    RunResult run = kivo(args);
    ASSERT_EQ(run.exit_code, 0) << args.back() << ": " << run.err;
    EXPECT_EQ((run.out + run.err).find(token), std::string::npos) << run.out << run.err;
  }
  std::vector<std::string> users = host.users();
  EXPECT_NE(std::count(users.begin(), users.end(), token), 0);
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/skills/review/SKILL.md"));
  // The manifest keeps what the user wrote; the lock, the store and the
  // cache's clone (its configuration among them) hold no trace of it.
  EXPECT_NE(read_file(project() / "kivo.toml").find(url), std::string::npos);
  EXPECT_EQ(files_holding(project(), token), std::vector<std::string>{"kivo.toml"});
  EXPECT_EQ(files_holding(cache(), token), std::vector<std::string>{});
  std::vector<std::string> configs;
  for (const std::string& rel : tree_of(cache())) {
    if (rel.ends_with("/.git/config")) {
      configs.push_back(read_file(cache() / rel));
    }
  }
  ASSERT_EQ(configs.size(), 1U);
  EXPECT_NE(configs[0].find("url = " + host.base_url() + "/pkg.git\n"), std::string::npos) << configs[0];

  // A host that cannot be reached: its URL is named, its token shown as ***.
  const std::string base = refused_url();
  const std::string refused = with_user(base, token, "/other.git");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"add", refused}, {"--json", "add", refused}}) {
    RunResult run = kivo(args);
    EXPECT_NE(run.exit_code, 0) << args.front();
    std::string shown = run.out + run.err;
    EXPECT_EQ(shown.find(token), std::string::npos) << shown;
    EXPECT_NE(shown.find(with_user(base, "***", "/other.git")), std::string::npos) << shown;
  }
}

// git has no overall time limit, so a host that takes the connection and
// never answers would hold the sync (and its lock) for ever: a transfer
// that makes no progress for a minute ends. git's own variable shortens
// that minute here; it sets only the time, so the limit is kivo's.
TEST_F(GitRemoteCli, AHostThatNeverAnswersEndsTheSyncNamingItsUrl) {
  const std::string url = with_user(silent_url(), "tok3n", "/pkg.git");
  write_manifest(url, {".agents"}, "");
  RunResult run = kivo({"sync"}, {{"GIT_HTTP_LOW_SPEED_TIME", "1"}, {"GIT_HTTP_LOW_SPEED_LIMIT", std::nullopt}});
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_NE(run.err.find("`git ls-remote --heads --tags --end-of-options http://***@127.0.0.1:"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Operation too slow"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("tok3n"), std::string::npos) << run.err;
  EXPECT_FALSE(stdfs::exists(project() / "kivo.lock"));
}

}  // namespace
}  // namespace kivo::test
