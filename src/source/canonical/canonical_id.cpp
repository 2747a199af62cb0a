#include "source/canonical/canonical_id.hpp"

#include <array>

#include "text/unicode.hpp"

namespace kivo::source::canonical {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The length of a scheme prefix such as "HTTPS://" or "file://" that the
// recognised schemes did not remove; 0 when there is none.
std::size_t kept_scheme_length(std::string_view text) {
  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return 0;
  }
  for (std::size_t i = 0; i < separator; ++i) {
    if (!is_scheme_char(text[i])) {
      return 0;
    }
  }
  return separator + 3;
}

// The end of the user part of a URL's authority, just past its '@', or 0.
// Up to the last '@' before the first '/', so a password holding an '@'
// goes too; and when the authority holds a ':' that is no port (a
// password holding a '/'), up to the first '@' after it.
std::size_t user_part_end(std::string_view rest, bool is_url) {
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    return at + 1;
  }
  if (!is_url || slash == std::string_view::npos) {
    return 0;
  }
  std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon + 1 == authority.size() || all_digits(authority.substr(colon + 1))) {
    return 0;
  }
  std::size_t later_at = rest.find('@', slash);
  return later_at == std::string_view::npos ? 0 : later_at + 1;
}

}  // namespace

std::string canonical_source_id(std::string_view url) {
  std::string_view rest = url;
  bool is_url = false;
  constexpr std::array<std::string_view, 4> k_schemes = {"https://", "http://", "ssh://", "git://"};
  for (std::string_view scheme : k_schemes) {
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(scheme.size());
      is_url = true;
      break;
    }
  }

  // A scheme that stays in the text still must not carry credentials into
  // the identity.
  std::size_t prefix_length = is_url ? 0 : kept_scheme_length(rest);
  std::string out(rest.substr(0, prefix_length));
  rest.remove_prefix(prefix_length);
  rest.remove_prefix(user_part_end(rest, is_url || prefix_length > 0));
  out += rest;

  std::size_t colon = out.find(':');
  if (colon != std::string::npos && out.find('/') > colon && out.compare(colon + 1, 2, "//") != 0) {
    std::size_t segment_end = out.find('/', colon + 1);
    std::string_view segment = std::string_view(out).substr(colon + 1, segment_end == std::string::npos
                                                                           ? std::string::npos
                                                                           : segment_end - colon - 1);
    if (!all_digits(segment)) {
      out[colon] = '/';
    }
  }

  if (out.ends_with(".git")) {
    out.resize(out.size() - 4);
  }
  if (out.ends_with('/')) {
    out.pop_back();
  }

  std::size_t host_end = out.find('/');
  std::string host = text::ascii_lower(std::string_view(out).substr(0, host_end));
  return host + (host_end == std::string::npos ? std::string() : out.substr(host_end));
}

}  // namespace kivo::source::canonical
