#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/git_project.hpp"
#include "support/http_server.hpp"

// Git sources over HTTP: a host that never answers ends the command.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class GitRemoteCli : public GitProject {};

// git has no overall time limit, so a host that takes the connection and
// never answers would hold the sync (and its lock) for ever: a transfer
// that makes no progress for a minute ends. git's own variable shortens
// that minute here; it sets only the time, so the limit is kivo's.
TEST_F(GitRemoteCli, AHostThatNeverAnswersEndsTheSyncNamingItsUrl) {
  const std::string url = silent_url() + "/pkg.git";
  write_manifest(url, {".agents"}, "");
  RunResult run = kivo({"sync"}, {{"GIT_HTTP_LOW_SPEED_TIME", "1"}, {"GIT_HTTP_LOW_SPEED_LIMIT", std::nullopt}});
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_NE(run.err.find("`git ls-remote --tags --end-of-options " + url + "`"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Operation too slow"), std::string::npos) << run.err;
  EXPECT_FALSE(stdfs::exists(project() / "kivo.lock"));
}

}  // namespace
}  // namespace kivo::test
