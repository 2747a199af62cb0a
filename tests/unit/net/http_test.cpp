/*
 * Runs the HTTP client against a test server and checks what comes back as a response and what
 * comes back as a failure. A test gives the server a handler that turns a request path into a
 * reply, calls get() with the server's base URL, and reads either the response or the failure's
 * kind, status and message. Refused connections and refused redirects are Transport failures, an
 * unwanted status is a Status failure, and a body over the size limit is a Body failure. In these
 * tests the failure's status is nonzero for the Status kind alone.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/tar_builder.hpp"

namespace kivo::net {
namespace {

using test::HttpReply;
using test::TestHttpServer;

// Opens a new client on each call, so the tests share none. The default limit, 1 << 20, is 1048576
// bytes, far above the short bodies of the tests that pass no limit.
Result<HttpResponse, HttpFailure> get(const std::string& url, std::uint64_t limit = 1 << 20) {
  Result<HttpClient> client = HttpClient::open();
  EXPECT_TRUE(client) << client.error().message();
  return client->get(HttpRequest{url, std::chrono::milliseconds(0), limit});
}

TEST(HttpClientTest, ReturnsTheBodyOfASuccess) {
  TestHttpServer server([](const std::string&) { return HttpReply{200, "catalog"}; });
  Result<HttpResponse, HttpFailure> got = get(server.base_url() + "/api.json");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "catalog");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api.json");
}

TEST(HttpClientTest, FollowsRedirects) {
  TestHttpServer server([](const std::string& path) {
    if (path == "/moved") {
      return HttpReply{302, "", {{"Location", "/final"}}};
    }
    return HttpReply{200, "here"};
  });
  Result<HttpResponse, HttpFailure> got = get(server.base_url() + "/moved");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "here");
}

TEST(HttpClientTest, RedirectsLeaveHttpForNoOtherScheme) {
  TestHttpServer server([](const std::string&) { return HttpReply{302, "", {{"Location", "file:///etc/hostname"}}}; });
  Result<HttpResponse, HttpFailure> got = get(server.base_url() + "/moved");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpFailureKind::Transport);
  // The 302 that was received is not reported: a refused redirect carries status 0, like a
  // connection that never opened.
  EXPECT_EQ(got.error().status, 0);
}

TEST(HttpClientTest, DecodesAGzipBody) {
  TestHttpServer server([](const std::string&) {
    // The handler compresses whatever the request offered, so the Accept-Encoding header needs its
    // own check below.
    return HttpReply{200, test::gzip_bytes("plain text"), {{"Content-Encoding", "gzip"}}};
  });
  Result<HttpResponse, HttpFailure> got = get(server.base_url() + "/z");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "plain text");
  EXPECT_NE(server.requests().at(0).accept_encoding.find("gzip"), std::string::npos);
}

TEST(HttpClientTest, AStatusOtherThanSuccessIsItsOwnFailure) {
  // 304 is no error status in HTTP, but it brings no usable body here, so it has to fail like the
  // others.
  for (int status : {404, 429, 500, 304}) {
    TestHttpServer server([status](const std::string&) { return HttpReply{status, "refusal body"}; });
    Result<HttpResponse, HttpFailure> got = get(server.base_url() + "/x");
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(got.error().kind, HttpFailureKind::Status);
    EXPECT_EQ(got.error().status, status);
    EXPECT_EQ(got.error().message, "request failed with HTTP status " + std::to_string(status));
  }
}

TEST(HttpClientTest, ABodyOverTheLimitFailsWhileItStreams) {
  struct Case {
    const char* name;
    bool chunked;
  };
  for (Case c : {Case{"declared length", false}, Case{"chunked", true}}) {
    TestHttpServer server([&](const std::string&) {
      HttpReply reply;
      // 4097 bytes against a limit of 4096 is the smallest excess. A chunked reply announces no
      // total size, so its bytes must be counted as they arrive.
      reply.generated_size = 4096 + 1;
      reply.chunked = c.chunked;
      return reply;
    });
    Result<HttpResponse, HttpFailure> got = get(server.base_url() + "/big", 4096);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, HttpFailureKind::Body) << c.name;
    EXPECT_EQ(got.error().status, 0) << c.name;
    EXPECT_EQ(got.error().message, "response body exceeds the limit of 4096 bytes") << c.name;
  }
}

TEST(HttpClientTest, ABodyOfExactlyTheLimitIsAccepted) {
  TestHttpServer server([](const std::string&) {
    HttpReply reply;
    // The limit is inclusive: 4096 bytes pass where 4097 fail.
    reply.generated_size = 4096;
    reply.chunked = true;
    return reply;
  });
  Result<HttpResponse, HttpFailure> got = get(server.base_url() + "/big", 4096);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body.size(), 4096u);
}

TEST(HttpClientTest, NoServerIsATransportFailure) {
  Result<HttpResponse, HttpFailure> got = get(test::refused_url() + "/x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpFailureKind::Transport);
  EXPECT_EQ(got.error().status, 0);
  EXPECT_FALSE(got.error().message.empty());
}

}  // namespace
}  // namespace kivo::net
