#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {

// What the server answers to one request.
struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};
  // When set, a body of this many 'x' bytes is made while it is sent, with
  // its length declared (or chunked, without one), in place of `body`.
  std::optional<std::uint64_t> generated_size{};
  bool chunked = false;
};

struct SeenRequest {
  std::string path;
  std::chrono::steady_clock::time_point at;
  std::string accept_encoding;
};

// A real HTTP server on 127.0.0.1 with a free port, answering every GET
// through `handler` until it is dropped.
class TestHttpServer {
 public:
  using Handler = std::function<HttpReply(const std::string& path)>;
  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // "http://127.0.0.1:PORT".
  std::string base_url() const;
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A URL on 127.0.0.1 where nothing listens: its connection is refused.
std::string refused_url();

// A URL on 127.0.0.1 whose port takes every connection and never sends a
// byte: a server that hangs.
std::string silent_url();

}  // namespace kivo::test
