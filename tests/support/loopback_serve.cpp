/*
 * Binds the port first, then listens on the caller's thread; stopping ends the loop before the
 * join.
 */
#include "support/loopback_serve.hpp"

#include <stdexcept>
#include <string>

namespace kivo::test {

int serve_on_loopback(httplib::Server& server, std::thread& thread, const char* what) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    throw std::runtime_error(std::string("cannot bind a ") + what);
  }
  // The thread keeps a reference to `server`, which must stay alive until `stop_serving` has
  // joined.
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) {
    std::this_thread::yield();
  }
  return port;
}

void stop_serving(httplib::Server& server, std::thread& thread) {
  server.stop();
  thread.join();
}

}  // namespace kivo::test
