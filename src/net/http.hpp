#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "error/result.hpp"

namespace kivo::net {

struct HttpRequest {
  std::string url;
  // The whole request's limit; zero means none.
  std::chrono::milliseconds timeout{0};
  // A longer body ends the transfer as it arrives; zero means no limit.
  std::uint64_t max_body_bytes = 0;
};

// A response with a 2xx status and its whole body.
struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

enum class HttpFailureKind : std::uint8_t {
  Transport,  // no response: address, connection, TLS, time-out, redirects, protocol
  Status,     // the final response's status is not 2xx
  Body,       // the body could not be read whole, or exceeded the limit
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Transport;
  std::uint16_t status = 0;  // set for `Status` only
  // The client's text; for `Status` "request failed with HTTP status {}".
  std::string message;
};

struct CurlApi;

// The HTTP/1.1 client: HTTPS with TLS 1.2 or newer verified against the
// system's certificates, redirects followed (to http and https only), the
// proxy variables of the environment honoured, compressed bodies decoded.
class HttpClient {
 public:
  // Loads libcurl on first use. Error: the loader's, naming the library.
  static Result<HttpClient> open();

  // One GET on a fresh connection. No retry.
  Result<HttpResponse, HttpFailure> get(const HttpRequest& request) const;

 private:
  explicit HttpClient(const CurlApi* api) : m_api(api) {}
  const CurlApi* m_api;
};

// "response body exceeds the limit of {} bytes".
std::string body_limit_text(std::uint64_t max_body_bytes);

}  // namespace kivo::net
