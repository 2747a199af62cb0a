/*
 * Serves one stored reply and can hold requests back: the server's handler waits on a condition
 * variable until the flag clears, and the mutex guards both flag and reply.
 */
#include "support/catalog_server.hpp"

#include "support/temp_dir.hpp"

namespace kivo::test {

std::string sample_catalog() { return read_file(std::filesystem::path(KIVO_FIXTURES_DIR) / "models" / "catalog.json"); }

CatalogServer::CatalogServer(HttpReply reply)
    : m_reply(std::move(reply)), m_server([this](const std::string&) { return wait_and_answer(); }) {}

// Lets waiting handlers go before m_server is destroyed, which happens first among the members
// because it is declared last.
CatalogServer::~CatalogServer() { release(); }

std::string CatalogServer::url() const { return m_server.base_url() + "/api.json"; }

std::size_t CatalogServer::gets() const { return m_server.requests().size(); }

void CatalogServer::hold() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_held = true;
}

void CatalogServer::release() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_held = false;
  }
  m_released.notify_all();
}

void CatalogServer::answer(HttpReply reply) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_reply = std::move(reply);
}

HttpReply CatalogServer::wait_and_answer() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The reply is read after the wait, so an answer() made while held also reaches requests already
  // waiting.
  m_released.wait(lock, [this] { return !m_held; });
  return m_reply;
}

}  // namespace kivo::test
