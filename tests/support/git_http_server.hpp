#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// A git host over smart HTTP on 127.0.0.1 with a free port: `git
// http-backend` answers every request for the bare repositories under
// `root`, until the server is dropped. With `user`, a request without Basic
// credentials of that user name gets 401, as a private host answers.
class GitHttpServer {
 public:
  explicit GitHttpServer(std::filesystem::path root, std::optional<std::string> user = std::nullopt);
  ~GitHttpServer();
  GitHttpServer(const GitHttpServer&) = delete;
  GitHttpServer& operator=(const GitHttpServer&) = delete;

  // "http://127.0.0.1:PORT".
  std::string base_url() const;
  // The user name of each request that carried Basic credentials, in order.
  std::vector<std::string> users() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kivo::test
