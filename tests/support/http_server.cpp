#include "support/http_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/loopback_serve.hpp"

namespace kivo::test {

struct TestHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
};

TestHttpServer::TestHttpServer(Handler handler) : m_impl(std::make_unique<Impl>()) {
  Impl* impl = m_impl.get();
  impl->server.Get(".*", [impl, handler](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard<std::mutex> guard(impl->mutex);
      impl->seen.push_back(
          SeenRequest{request.path, std::chrono::steady_clock::now(), request.get_header_value("Accept-Encoding")});
    }
    HttpReply reply = handler(request.path);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
      response.set_header(name, value);
    }
    if (reply.generated_size) {
      std::uint64_t total = *reply.generated_size;
      auto fill = [total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(65536, total - offset)), 'x');
        return sink.write(chunk.data(), chunk.size());
      };
      if (reply.chunked) {
        response.set_chunked_content_provider("application/octet-stream", fill);
      } else {
        response.set_content_provider(static_cast<std::size_t>(total), "application/octet-stream",
                                      [fill](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        return fill(offset, sink);
                                      });
      }
    } else {
      response.set_content(reply.body, "application/octet-stream");
    }
  });
  impl->port = serve_on_loopback(impl->server, impl->thread, "test HTTP server");
}

TestHttpServer::~TestHttpServer() { stop_serving(m_impl->server, m_impl->thread); }

std::string TestHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

std::vector<SeenRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  return m_impl->seen;
}

namespace {

// A socket bound to a free port of 127.0.0.1, listening when `listening`.
// It stays open for the rest of the process, so that no server of a test
// running beside this one can be handed the same port.
std::string bound_url(bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      (listening && ::listen(fd, 64) != 0)) {
    throw std::runtime_error("cannot find a free port");
  }
  int port = ntohs(address.sin_port);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace

// Bound and never listened on: connections are refused.
std::string refused_url() { return bound_url(false); }

// Listened on and never accepted: the kernel completes each connection and
// nobody reads or answers.
std::string silent_url() { return bound_url(true); }

}  // namespace kivo::test
