#include "source/remote_listings.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/capture.hpp"
#include "source/git.hpp"
#include "support/fake_programs.hpp"
#include "support/git_fixture.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::source {
namespace {

class RemoteListingsTest : public test::GitFixture {
 protected:
  std::size_t listings_run(const test::FakePrograms& programs) const {
    std::vector<std::string> calls = programs.calls("git");
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
      return call.find(" ls-remote --heads --tags ") != std::string::npos;
    }));
  }
};

// A listing started early is the one a use would have run: the same text,
// or the same error, and a failed one is listed again on the next use.
TEST_F(RemoteListingsTest, AStartedListingGivesWhatAListingOnUseGives) {
  test::GitRemote& repo = remote("tools");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  repo.tag("v1.1.0", true);
  const std::string missing = "file://" + (tmp() / "nowhere.git").string();
  test::FakePrograms programs;
  programs.add("git", "exec /usr/bin/git \"$@\"");
  for (const std::string& url : {repo.url(), missing}) {
    SCOPED_TRACE(url);
    Result<std::string> direct = git_ls_remote_heads_tags(url);
    const std::size_t before = listings_run(programs);
    RemoteListings listings;
    listings.start(url);
    listings.start(url);
    // Started is not listed yet: a reader of what was listed sees nothing.
    EXPECT_EQ(listings.find(url), nullptr);
    Result<std::string_view> first = listings.listing(url);
    EXPECT_EQ(listings_run(programs) - before, 1u);
    ASSERT_EQ(first.has_value(), direct.has_value());
    if (direct) {
      EXPECT_EQ(*first, *direct);
      ASSERT_NE(listings.find(url), nullptr);
      EXPECT_EQ(*listings.find(url), *direct);
      // Kept: asked again, and started again, nothing runs.
      listings.start(url);
      EXPECT_TRUE(listings.listing(url));
      EXPECT_EQ(listings_run(programs) - before, 1u);
    } else {
      EXPECT_EQ(first.error().message(), direct.error().message());
      EXPECT_EQ(listings.listing(url).error().message(), direct.error().message());
      EXPECT_EQ(listings_run(programs) - before, 2u);
    }
  }
}

// A started listing nobody asks for ends with the listings: its git, and
// what that git started, are killed and reaped, the thread joined, before
// the destructor returns.
TEST_F(RemoteListingsTest, AListingNobodyAskedForIsGivenUp) {
  const bool own_group = !platform::process::has_controlling_terminal();
  const std::filesystem::path ready = tmp() / "ready";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  // Orphans of this test are ours to wait for: the helper the listing's git
  // left behind is reaped here once its group is killed.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::FakePrograms programs;
  programs.add("git", "sleep 3600 &\necho \"$$ $!\" > '" + ready.string() + "'\nwait\n");
  pid_t git = 0;
  pid_t helper = 0;
  {
    RemoteListings listings;
    listings.start("file:///never/listed.git");
    std::ifstream(ready) >> git >> helper;
    ASSERT_GT(git, 0);
    ASSERT_GT(helper, 0);
  }
  EXPECT_EQ(::kill(git, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  if (!own_group) {
    // In this process's group git alone is killed; its helper ends here.
    ::kill(helper, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace kivo::source
