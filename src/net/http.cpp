/*
 * Runs single HTTP GETs through a libcurl that is loaded at run time and reached only through a
 * table of function pointers. `open` fills that table once for the process, and each client points
 * at it. `get` makes a handle for the one call, and libcurl passes the body piece by piece to
 * `on_body`, which notes in the shared `Transfer` why it stopped. `get` then weighs those notes
 * and libcurl's result code to pick a response or a kind of failure.
 */
#include "net/http.hpp"

#include "platform/shared_library.hpp"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <fmt/format.h>

#include <limits>

namespace kivo::net {

struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

namespace {

constexpr const char* k_curl_soname = "libcurl.so.4";

// The lookups share one `status`, which is tested before the first call through the table.
Result<CurlApi> load_curl() {
  KIVO_TRY(platform::SharedLibrary library, platform::SharedLibrary::open(k_curl_soname));
  CurlApi api;
  Result<void> status;
  platform::resolve_into(library, api.global_init, "curl_global_init", status);
  platform::resolve_into(library, api.easy_init, "curl_easy_init", status);
  platform::resolve_into(library, api.easy_setopt, "curl_easy_setopt", status);
  platform::resolve_into(library, api.easy_perform, "curl_easy_perform", status);
  platform::resolve_into(library, api.easy_getinfo, "curl_easy_getinfo", status);
  platform::resolve_into(library, api.easy_cleanup, "curl_easy_cleanup", status);
  platform::resolve_into(library, api.easy_strerror, "curl_easy_strerror", status);
  if (!status) {
    return std::move(status).error();
  }
  // Once, before any handle: the library's own lazy start is not thread-safe.
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return AppError::Internal{fmt::format("{} failed to start: {}", k_curl_soname, api.easy_strerror(rc))};
  }
  return api;
}

// State of one request, reached by `on_body` through its user pointer. libcurl reports any stop by
// the callback as the same write error, so the flags keep the reason for `get`.
struct Transfer {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  std::uint64_t limit = 0;
  std::string body;
  bool body_started = false;
  bool over_limit = false;
  bool status_refused = false;
};

// Yields 0 when the code cannot be read, which `is_success` counts as a refusal.
long response_code(const Transfer& transfer) {
  long code = 0;
  if (transfer.api->easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
    return 0;
  }
  return code;
}

bool is_success(long code) { return code >= 200 && code < 300; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!is_success(response_code(*transfer))) {
    // The body of a refusal is not wanted: stop reading it.
    transfer->status_refused = true;
    return 0;
  }
  transfer->body_started = true;
  // `body` never grows past a non-zero `limit`, so the subtraction cannot wrap. With a limit of 10
  // and 8 bytes held, a piece of 3 is refused because 3 > 2, while a piece of 2 still fits.
  if (transfer->limit != 0 && n > transfer->limit - transfer->body.size()) {
    transfer->over_limit = true;
    return 0;
  }
  transfer->body.append(data, n);
  return n;
}

// Owns one handle; copying is deleted because two owners would clean it up twice.
class Easy {
 public:
  explicit Easy(const CurlApi& api) : m_api(api), m_handle(api.easy_init()) {}
  ~Easy() {
    if (m_handle != nullptr) {
      m_api.easy_cleanup(m_handle);
    }
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* get() const { return m_handle; }

 private:
  const CurlApi& m_api;
  CURL* m_handle;
};

HttpFailure transport_failure(std::string message) {
  return HttpFailure{HttpFailureKind::Transport, 0, std::move(message)};
}

HttpFailure status_failure(long code) {
  auto status = static_cast<std::uint16_t>(code);
  return HttpFailure{HttpFailureKind::Status, status, fmt::format("request failed with HTTP status {}", status)};
}

}  // namespace

std::string body_limit_text(std::uint64_t max_body_bytes) {
  return fmt::format("response body exceeds the limit of {} bytes", max_body_bytes);
}

Result<HttpClient> HttpClient::open() {
  // The local static makes the load happen once even with concurrent callers. A failure is kept
  // too, so later calls return the same error without trying again.
  static const Result<CurlApi> loaded = load_curl();
  if (!loaded) {
    return loaded.error();
  }
  return HttpClient(&*loaded);
}

Result<HttpResponse, HttpFailure> HttpClient::get(const HttpRequest& request) const {
  const CurlApi& api = *m_api;
  Easy easy(api);
  if (easy.get() == nullptr) {
    return transport_failure("failed to create an HTTP client");
  }
  Transfer transfer;
  transfer.api = &api;
  transfer.handle = easy.get();
  transfer.limit = request.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* h = easy.get();
  // libcurl takes a signed size, so a limit above its maximum is clamped instead of turning
  // negative.
  auto capped = static_cast<curl_off_t>(
      std::min<std::uint64_t>(request.max_body_bytes, static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())));
  curl_write_callback write_body = &on_body;
  CURLcode rc = CURLE_OK;
  // Options after the first failing one are skipped, so `rc` still holds that failure when it is
  // tested below. The value travels as a variadic argument, so its type must be the one the option
  // expects, hence `1L` and the casts.
  auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK) {
      rc = api.easy_setopt(h, option, value);
    }
  };
  set(CURLOPT_ERRORBUFFER, static_cast<char*>(error_text));
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_USERAGENT, "kivo");
  if (request.max_body_bytes != 0) {
    // Refuses a declared length over the limit before any byte is read.
    set(CURLOPT_MAXFILESIZE_LARGE, capped);
  }
  set(CURLOPT_WRITEFUNCTION, write_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  if (request.timeout.count() > 0) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (rc != CURLE_OK) {
    return transport_failure(api.easy_strerror(rc));
  }

  rc = api.easy_perform(h);
  if (rc == CURLE_OK) {
    // A refusal without a body can end with `CURLE_OK` and no flag set, so the status is tested
    // here as well.
    long code = response_code(transfer);
    if (!is_success(code)) {
      return status_failure(code);
    }
    return HttpResponse{static_cast<std::uint16_t>(code), std::move(transfer.body)};
  }
  if (transfer.status_refused) {
    return status_failure(response_code(transfer));
  }
  if (transfer.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    return HttpFailure{HttpFailureKind::Body, 0, body_limit_text(request.max_body_bytes)};
  }
  std::string message = error_text[0] != '\0' ? std::string(error_text) : std::string(api.easy_strerror(rc));
  // A time-out after the first accepted piece is thus a `Body` failure, and one before it a
  // `Transport` failure.
  if (transfer.body_started) {
    return HttpFailure{HttpFailureKind::Body, 0, std::move(message)};
  }
  return transport_failure(std::move(message));
}

}  // namespace kivo::net
