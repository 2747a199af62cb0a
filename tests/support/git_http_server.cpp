/*
 * Turns HTTP requests into runs of git http-backend and their output into responses. The handler
 * notes the Basic user name, answers 401 when a required name does not match, passes the request
 * on as CGI variables and standard input, then splits the printed headers from the body. The list
 * of names is shared with the test's thread under the mutex.
 */
#include "support/git_http_server.hpp"

#include <httplib.h>

#include <mutex>
#include <string_view>
#include <thread>

#include "support/loopback_serve.hpp"
#include "support/run_kivo.hpp"

namespace kivo::test {
namespace {

// Collects six bits per character and emits a byte once eight are there. For "YTo=", Y (24) and T
// (19) make 1555 with 12 bits, and 1555 >> 4 is 97, "a"; o (40) then completes ":". The "=" is not
// in the alphabet and ends the loop.
std::string base64_decode(std::string_view text) {
  static constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    std::size_t value = k_alphabet.find(c);
    if (value == std::string_view::npos) {
      break;
    }
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xffU);
    }
  }
  return out;
}

// The user name of an "Authorization: Basic ..." header.
std::optional<std::string> basic_user(const std::string& header) {
  const std::string prefix = "Basic ";
  if (!header.starts_with(prefix)) {
    return std::nullopt;
  }
  std::string decoded = base64_decode(std::string_view(header).substr(prefix.size()));
  // Without a colon, find gives npos and the whole text is the name; the password is dropped and
  // not checked.
  return decoded.substr(0, decoded.find(':'));
}

}  // namespace

struct GitHttpServer::Impl {
  std::filesystem::path root;
  std::optional<std::string> user;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<std::string> users;

  void answer(const httplib::Request& request, httplib::Response& response) {
    std::optional<std::string> given = basic_user(request.get_header_value("Authorization"));
    // Recorded before the check, so users() also lists names that are then refused. The lock ends
    // with this block, so it is not held while git runs.
    if (given) {
      std::lock_guard<std::mutex> guard(mutex);
      users.push_back(*given);
    }
    // A request without credentials leaves given empty, which differs from any required name and
    // so gets 401 as well.
    if (user && given != user) {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"git\"");
      return;
    }
    // CGI wants path and query apart, so the query is cut from the raw target, without its "?".
    std::size_t query = request.target.find('?');
    RunOptions cgi;
    cgi.env = {{"GIT_PROJECT_ROOT", root.string()},
               {"GIT_HTTP_EXPORT_ALL", "1"},
               {"REQUEST_METHOD", request.method},
               {"PATH_INFO", request.path},
               {"QUERY_STRING", query == std::string::npos ? "" : request.target.substr(query + 1)},
               {"CONTENT_TYPE", request.get_header_value("Content-Type")},
               {"CONTENT_LENGTH", std::to_string(request.body.size())},
               {"HTTP_GIT_PROTOCOL", request.get_header_value("Git-Protocol")},
               {"REMOTE_ADDR", "127.0.0.1"}};
    // http-backend accepts pushes by default when REMOTE_USER is set, while fetches work without
    // it.
    if (given) {
      cgi.env["REMOTE_USER"] = *given;
    }
    cgi.stdin_text = request.body;
    RunResult ran = run_program("git", {"http-backend"}, cgi);
    // A CGI answer: header lines, an empty line, the body.
    std::size_t end = ran.out.find("\r\n\r\n");
    std::size_t skip = 4;
    // Falls back to bare line feeds as separator; skip is the separator's length, so the body
    // starts at end + skip.
    if (end == std::string::npos) {
      end = ran.out.find("\n\n");
      skip = 2;
    }
    if (end == std::string::npos) {
      response.status = 500;
      response.set_content(ran.err, "text/plain");
      return;
    }
    std::string content_type = "application/octet-stream";
    std::size_t start = 0;
    while (start < end) {
      std::size_t line_end = ran.out.find('\n', start);
      // Cutting at end keeps the last header line out of the separator: with "\r\n\r\n" its line
      // feed lies one past end.
      std::string line = ran.out.substr(start, std::min(line_end, end) - start);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      start = line_end == std::string::npos ? end : line_end + 1;
      std::size_t colon = line.find(": ");
      if (colon == std::string::npos) {
        continue;
      }
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 2);
      if (name == "Status") {
        // stoi stops at the first non-digit, so "404 Not Found" gives 404.
        response.status = std::stoi(value);
      } else if (name == "Content-Type") {
        // Kept aside because set_content below takes the type together with the body.
        content_type = value;
      } else {
        response.set_header(name, value);
      }
    }
    response.set_content(ran.out.substr(end + skip), content_type);
  }
};

GitHttpServer::GitHttpServer(std::filesystem::path root, std::optional<std::string> user)
    : m_impl(std::make_unique<Impl>()) {
  Impl* impl = m_impl.get();
  impl->root = std::move(root);
  impl->user = std::move(user);
  // Captures the Impl pointer rather than this, as the Impl stays at one address for as long as
  // m_impl owns it.
  auto handler = [impl](const httplib::Request& request, httplib::Response& response) {
    impl->answer(request, response);
  };
  impl->server.Get(".*", handler);
  impl->server.Post(".*", handler);
  // Both routes are in place before serving starts, so no early request finds the server without a
  // handler.
  impl->port = serve_on_loopback(impl->server, impl->thread, "git HTTP server");
}

// Serving stops before m_impl is freed, since the handler uses the Impl and its thread must not be
// destroyed while joinable.
GitHttpServer::~GitHttpServer() { stop_serving(m_impl->server, m_impl->thread); }

std::string GitHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

std::vector<std::string> GitHttpServer::users() const {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  return m_impl->users;
}

}  // namespace kivo::test
