#include "source/github_archive.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "source/cache_names.hpp"
#include "support/http_server.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::source {
namespace {

using test::HttpReply;
using test::names_in;
using test::TestHttpServer;

std::string small_archive() {
  return test::tar_gz({{"tools-abc/", '5'}, {"tools-abc/agents/", '5'}, {"tools-abc/agents/a.md", '0', "agent"}});
}

TEST(GithubArchiveUrlTest, BuildsTheArchiveUrlFromOwnerAndRepository) {
  struct Case {
    const char* url;
    const char* expected;
  };
  std::vector<Case> cases = {
      {"https://github.com/org/tools", "B/org/tools/archive/abc.tar.gz"},
      {"https://github.com/org/tools.git", "B/org/tools/archive/abc.tar.gz"},
      {"https://GitHub.com/org/tools/tree/main/x", "B/org/tools/archive/abc.tar.gz"},
      {"https://github.com/ org / tools ", "B/org/tools/archive/abc.tar.gz"},
  };
  for (const Case& c : cases) {
    Result<std::string> url = github_archive_url(c.url, "abc", "B");
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(*url, c.expected) << c.url;
  }
  // A reference can only name a file of this repository's archives.
  EXPECT_EQ(*github_archive_url("https://github.com/org/tools", "../../other/x?y#z", "B"),
            "B/org/tools/archive/..%2F..%2Fother%2Fx%3Fy%23z.tar.gz");
}

TEST(GithubArchiveUrlTest, RefusesAUrlWithoutOwnerAndRepository) {
  for (const char* url : {"https://gitlab.com/org/tools", "https://github.com/org", "https://github.com/org/",
                          "https://github.com//tools", "https://ann:s3cret@example.com/org/tools"}) {
    Result<std::string> got = github_archive_url(url, "abc", "B");
    ASSERT_FALSE(got) << url;
    const auto* source = got.error().get_if<AppError::Source>();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->message, "expected GitHub URL in the form https://github.com/owner/repo");
    EXPECT_EQ(source->source.find("s3cret"), std::string::npos);
  }
}

class GithubArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(cache().archives_dir()); }
  GlobalCache cache() const { return GlobalCache{tmp / "cache"}; }
  Result<std::filesystem::path> fetch(const TestHttpServer& server, const std::string& url = "https://github.com/org/tools",
                                      const std::string& ref = "abc") {
    return fetch_github_archive(url, ref, cache(), server.base_url());
  }
  test::TempDir tmp;
};

TEST_F(GithubArchiveTest, DownloadsOnceAndUnpacksWithoutTheTopFolder) {
  TestHttpServer server([](const std::string&) { return HttpReply{200, small_archive()}; });
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*entry, cache().archives_dir() / *cache_entry_name("https://github.com/org/tools@abc"));
  EXPECT_EQ(test::read_file(*entry / "agents/a.md"), "agent");
  EXPECT_EQ(names_in(*entry), std::vector<std::string>{"agents"});
  EXPECT_EQ(names_in(cache().archives_dir()), std::vector<std::string>{entry->filename().string()});

  Result<std::filesystem::path> again = fetch(server);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *entry);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/org/tools/archive/abc.tar.gz");
}

TEST_F(GithubArchiveTest, TheSameRepositoryWrittenTwoWaysIsTwoEntries) {
  TestHttpServer server([](const std::string&) { return HttpReply{200, small_archive()}; });
  Result<std::filesystem::path> plain = fetch(server, "https://github.com/org/tools");
  Result<std::filesystem::path> dotted = fetch(server, "https://github.com/org/tools.git");
  ASSERT_TRUE(plain && dotted);
  EXPECT_NE(*plain, *dotted);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].path, server.requests()[1].path);
}

TEST_F(GithubArchiveTest, CredentialsInTheUrlNeverNameTheCacheFolder) {
  TestHttpServer server([](const std::string&) { return HttpReply{200, small_archive()}; });
  Result<std::filesystem::path> plain = fetch(server, "https://github.com/org/tools");
  ASSERT_TRUE(plain) << plain.error().message();
  for (const char* url : {"https://ann:s3cret@github.com/org/tools", "https://s3cret@github.com/org/tools"}) {
    SCOPED_TRACE(url);
    Result<std::filesystem::path> entry = fetch(server, url);
    ASSERT_TRUE(entry) << entry.error().message();
    // The archive request carries no credentials, so the tree is the same.
    EXPECT_EQ(*entry, *plain);
  }
  EXPECT_EQ(server.requests().size(), 1u);
  for (const std::string& name : names_in(cache().archives_dir())) {
    EXPECT_EQ(name.find("s3cret"), std::string::npos) << name;
  }
}

TEST_F(GithubArchiveTest, TooManyRequestsIsRetriedTwiceWithGrowingWaits) {
  TestHttpServer server([](const std::string&) { return HttpReply{429, "slow down"}; });
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_FALSE(entry);
  const auto* http = entry.error().get_if<AppError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 429);
  EXPECT_EQ(http->url, server.base_url() + "/org/tools/archive/abc.tar.gz");
  EXPECT_EQ(entry.error().message(),
            "HTTP error: " + http->url + " \u2014 429: request failed with HTTP status 429");
  std::vector<test::SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(seen[1].at - seen[0].at, std::chrono::milliseconds(150));
  EXPECT_GE(seen[2].at - seen[1].at, std::chrono::milliseconds(300));
  EXPECT_TRUE(names_in(cache().archives_dir()).empty());
}

TEST_F(GithubArchiveTest, ARetryAfterTooManyRequestsCanSucceed) {
  std::atomic<int> calls{0};
  TestHttpServer server([&](const std::string&) {
    return ++calls == 1 ? HttpReply{429, "slow down"} : HttpReply{200, small_archive()};
  });
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(GithubArchiveTest, OtherStatusesAndTransportErrorsAreNotRetried) {
  TestHttpServer server([](const std::string&) { return HttpReply{404, "Not Found"}; });
  Result<std::filesystem::path> missing = fetch(server);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get_if<AppError::Http>()->status, 404);
  EXPECT_EQ(server.requests().size(), 1u);

  Result<std::filesystem::path> refused = fetch_github_archive("https://github.com/org/tools", "abc", cache(),
                                                               test::refused_url());
  ASSERT_FALSE(refused);
  const auto* http = refused.error().get_if<AppError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 0);
  EXPECT_FALSE(http->message.empty());
  EXPECT_EQ(error::exit_code_class(refused.error()), 3);
}

TEST_F(GithubArchiveTest, ABodyOverTwoHundredMebibytesIsRefused) {
  TestHttpServer server([](const std::string&) {
    HttpReply reply;
    reply.generated_size = k_max_archive_bytes + 1;
    return reply;
  });
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_FALSE(entry);
  const auto* http = entry.error().get_if<AppError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 0);
  EXPECT_EQ(http->message, "response body exceeds the limit of 209715200 bytes");
  EXPECT_TRUE(names_in(cache().archives_dir()).empty());
}

TEST_F(GithubArchiveTest, AnUnsafeArchiveLeavesTheCacheUnchanged) {
  TestHttpServer server([](const std::string&) {
    return HttpReply{200, test::tar_gz({{"top/ok.txt", '0', "fine"}, {"top/../../escape.txt", '0', "bad"}})};
  });
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(), "invalid request: archive entry attempts parent traversal: top/../../escape.txt");
  EXPECT_TRUE(names_in(cache().archives_dir()).empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "escape.txt"));
}

TEST_F(GithubArchiveTest, ASparseBombLeavesNothingBehind) {
  TestHttpServer server([](const std::string&) {
    return HttpReply{200, test::tar_gz({{"top/ok.txt", '0', "fine"},
                                        {"top/holes", 'S', "", 0644, "", std::uint64_t{4} << 30}})};
  });
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(), "invalid request: archive entry is a sparse file: top/holes");
  EXPECT_TRUE(names_in(cache().archives_dir()).empty());
}

TEST_F(GithubArchiveTest, ATemporaryFolderLeftByAKilledRunIsReplaced) {
  TestHttpServer server([](const std::string&) { return HttpReply{200, small_archive()}; });
  std::string name = *cache_entry_name("https://github.com/org/tools@abc");
  std::filesystem::path stale = cache().archives_dir() / (name + ".tmp." + std::to_string(::getpid()));
  test::write_file(stale / "half-written.txt", "partial");
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_FALSE(std::filesystem::exists(*entry / "half-written.txt"));
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(GithubArchiveTest, AFailedPublicationLeavesNoStagedFolder) {
  TestHttpServer server([](const std::string&) { return HttpReply{200, small_archive()}; });
  // A link to nothing where the entry goes: absent to the existence test,
  // yet in the way of the rename that publishes the entry.
  std::string name = *cache_entry_name("https://github.com/org/tools@abc");
  std::filesystem::create_symlink(tmp / "nowhere", cache().archives_dir() / name);
  Result<std::filesystem::path> entry = fetch(server);
  ASSERT_FALSE(entry);
  const auto* io = entry.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr) << entry.error().message();
  EXPECT_EQ(io->operation, "publish cache directory");
  EXPECT_EQ(names_in(cache().archives_dir()), std::vector<std::string>{name});
}

}  // namespace
}  // namespace kivo::source
