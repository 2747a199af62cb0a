#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::source::parse {

inline constexpr std::string_view k_github_host = "github.com";
inline constexpr std::string_view k_gitlab_host = "gitlab.com";

// A URL split into the parts the source grammar looks at.
struct ParsedUrl {
  std::string scheme;                 // before "://"
  std::string host;                   // without user information or port; empty for "file:///..."
  std::string authority;              // host with its port, without user information
  std::vector<std::string> segments;  // the non-empty path segments
  std::optional<std::string> user;    // the user name before the host; a password is never kept
};

// The non-empty '/'-separated pieces of `path`, in order.
std::vector<std::string> split_segments(std::string_view path);

// Texts that begin with the GitHub or GitLab host and '/' are read as https.
// None when there is no "://".
std::optional<ParsedUrl> parse_url(std::string_view text);

// user@host:path: no "://", and the first '@' stands before the first ':'.
bool is_scp_like(std::string_view text);

// The GitLab host itself, or any host containing "gitlab".
bool is_gitlab_host(std::string_view host);

// The host of an SCP-style text or of a URL; none when it has none.
std::optional<std::string> url_host(std::string_view text);

// scheme://[user@]authority/ followed by `segments` joined with '/'. The user
// name is kept because ssh needs it; a password never reaches a stored URL.
std::string rebuild_url(const ParsedUrl& url, std::span<const std::string> segments);

// `text` with every credential shown as "***", for messages: the password
// of each URL's user part ("https://user:***@host/..."), the whole user
// part of an http or https URL that has no password, a token
// ("https://***@host/..."), and the password of a scheme-less
// "user:***@host.name/..." at the start of a word. An ssh user name
// ("ssh://git@host/...", "git@host:path") is no secret and stays. Any text
// may be given, with any number of URLs in it; a '@' after a '/'
// ("https://h/x:y@z") or before a word without a dot ("model:x@latest") is
// no user part.
std::string mask_url_password(std::string_view text);

// `text` without the user name and password of a URL's authority.
std::string without_user_info(std::string_view text);

// Whether `text` is an "http://" or "https://" URL whose authority holds
// user information: a token, or a user name and password.
bool has_http_user_info(std::string_view text);

}  // namespace kivo::source::parse
