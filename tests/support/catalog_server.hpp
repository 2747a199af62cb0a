#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "support/http_server.hpp"

namespace kivo::test {

// The catalog document of the fixtures (`models/catalog.json`).
std::string sample_catalog();

// A catalog endpoint on 127.0.0.1 answering every GET with `reply`. While
// held, requests wait (after being counted) until it is released; dropping
// the server releases them.
class CatalogServer {
 public:
  explicit CatalogServer(HttpReply reply = HttpReply{200, sample_catalog()});
  ~CatalogServer();
  CatalogServer(const CatalogServer&) = delete;
  CatalogServer& operator=(const CatalogServer&) = delete;

  // "http://127.0.0.1:PORT/api.json".
  std::string url() const;
  std::size_t gets() const;

  void hold();
  void release();
  void answer(HttpReply reply);

 private:
  HttpReply wait_and_answer();

  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_held = false;
  HttpReply m_reply;
  TestHttpServer m_server;
};

}  // namespace kivo::test
