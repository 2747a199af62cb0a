#include "source/parse/url.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace kivo::source::parse {
namespace {

bool starts_with_host(std::string_view text, std::string_view host) {
  return text.size() > host.size() && text.starts_with(host) && text[host.size()] == '/';
}

}  // namespace

std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) {
      segments.emplace_back(path.substr(start, end - start));
    }
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  return segments;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  std::string owned;
  if (starts_with_host(text, k_github_host) || starts_with_host(text, k_gitlab_host)) {
    owned = "https://" + std::string(text);
    text = owned;
  }
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    return std::nullopt;
  }
  ParsedUrl url;
  url.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);

  // "file:///srv/repo.git" has an empty authority; reading "srv" as its host
  // would point git at another machine.
  std::string_view authority;
  std::string_view path = rest;
  if (!rest.starts_with('/')) {
    std::size_t slash = rest.find('/');
    authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::string_view name = userinfo.substr(0, userinfo.find(':'));
    if (!name.empty()) {
      url.user = std::string(name);
    }
    authority = authority.substr(at + 1);
  }
  url.authority = std::string(authority);
  url.host = std::string(authority.substr(0, authority.find(':')));
  url.segments = split_segments(path);
  return url;
}

bool is_scp_like(std::string_view text) {
  if (text.find("://") != std::string_view::npos) {
    return false;
  }
  std::size_t at = text.find('@');
  std::size_t colon = text.find(':');
  return at != std::string_view::npos && colon != std::string_view::npos && at < colon;
}

bool is_gitlab_host(std::string_view host) {
  return host == k_gitlab_host || host.find("gitlab") != std::string_view::npos;
}

std::optional<std::string> url_host(std::string_view text) {
  if (is_scp_like(text)) {
    std::size_t colon = text.find(':');
    std::string_view path = text.substr(colon + 1);
    std::size_t first = path.find_first_not_of('/');
    if (first != std::string_view::npos) {
      std::size_t at = text.find('@');
      return std::string(text.substr(at + 1, colon - at - 1));
    }
  }
  if (auto url = parse_url(text); url && !url->host.empty()) {
    return url->host;
  }
  return std::nullopt;
}

std::string rebuild_url(const ParsedUrl& url, std::span<const std::string> segments) {
  std::string out = url.scheme + "://";
  if (url.user) {
    out += *url.user + "@";
  }
  out += url.authority;
  out += '/';
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) {
      out += '/';
    }
    out += segments[i];
  }
  return out;
}

namespace {

// The user part of a URL's authority: from just after "://" up to its
// last '@' (excluded); none without "://" or '@'.
struct UserPart {
  std::size_t begin = 0;
  std::size_t at = 0;
};

std::optional<UserPart> find_user_part(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t begin = sep + 3;
  std::size_t end = text.find('/', begin);
  std::string_view authority = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return UserPart{begin, begin + at};
}

}  // namespace

namespace {

// Where a URL or address in a message begins or ends.
bool ends_message_token(char c) {
  return std::string_view(" \t\r\n\"'`<>()[]{},;").find(c) != std::string_view::npos;
}

bool host_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A host name with a dot, followed by a path, a port or nothing:
// "github.com/org" after "user:secret@", but not "latest" after "model:x@".
bool looks_like_host_after_at(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() && host_name_character(text[end])) {
    ++end;
  }
  std::string_view host = text.substr(begin, end - begin);
  bool delimited = end == text.size() || text[end] == '/' || text[end] == ':' || ends_message_token(text[end]);
  return host.find('.') != std::string_view::npos && host.front() != '.' && delimited;
}

// Whether the scheme that ends at `sep` (where "://" begins) is http or
// https, in any case.
bool http_scheme_ends_at(std::string_view text, std::size_t sep) {
  std::size_t begin = sep;
  while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) != 0 ||
                       std::string_view("+-.").find(text[begin - 1]) != std::string_view::npos)) {
    --begin;
  }
  std::string_view scheme = text.substr(begin, sep - begin);
  auto is = [&](std::string_view name) {
    return scheme.size() == name.size() &&
           std::equal(scheme.begin(), scheme.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  return is("http") || is("https");
}

}  // namespace

std::string mask_url_password(std::string_view text) {
  // The spans of credentials, in order: "{user}:{password}@" after "://",
  // or at the start of a word when a host follows the '@', and a user part
  // without a password after "http://" or "https://", where it is a token.
  // One pass: what a '@' needs of the word before it is kept while walking,
  // so a long word of many '@' stays linear. Every span ends at a '@'.
  if (text.find('@') == std::string_view::npos) {
    return std::string(text);
  }
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  constexpr std::size_t none = std::string_view::npos;
  std::size_t user = 0;          // where the user part of the current word begins
  bool after_scheme = false;     // the word holds "://" before `user`
  bool after_http = false;       // ... and the scheme is http(s)
  std::size_t colon = none;      // the first ':' at or after `user`
  bool slash = false;            // a '/' at or after `user`
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (ends_message_token(c)) {
      user = i + 1;
      after_scheme = false;
      after_http = false;
      colon = none;
      slash = false;
    } else if (c == ':' && text.substr(i, 3) == "://") {
      after_http = http_scheme_ends_at(text, i);
      user = i + 3;
      after_scheme = true;
      colon = none;
      slash = false;
      i += 2;
    } else if (c == ':') {
      colon = colon == none ? i : colon;
    } else if (c == '/') {
      slash = true;
    } else if (c == '@') {
      // A '/' before the '@' makes it part of a path ("https://h/x:y@z").
      if (slash) {
        continue;
      }
      std::size_t begin = colon + 1;
      if (colon == none) {
        // An ssh user name is no secret; an http(s) one stands for a token.
        if (!after_http || i == user) {
          continue;
        }
        begin = user;
      } else if (colon == user && !after_scheme) {
        // After a scheme an empty user name still has a password after it;
        // a bare word starting with ':' is no user part.
        continue;
      } else if (!after_scheme && !looks_like_host_after_at(text, i + 1)) {
        continue;
      }
      // A password holding '@' widens the span of the first one.
      if (!spans.empty() && begin <= spans.back().second) {
        spans.back().second = i;
      } else {
        spans.emplace_back(begin, i);
      }
    }
  }
  std::string out;
  std::size_t copied = 0;
  for (const auto& [begin, end] : spans) {
    out += text.substr(copied, begin - copied);
    out += "***";
    copied = end;
  }
  out += text.substr(copied);
  return out;
}

std::string without_user_info(std::string_view text) {
  std::optional<UserPart> user = find_user_part(text);
  if (!user) {
    return std::string(text);
  }
  std::string out(text.substr(0, user->begin));
  out += text.substr(user->at + 1);
  return out;
}

bool has_http_user_info(std::string_view text) {
  return (text.starts_with("http://") || text.starts_with("https://")) && find_user_part(text).has_value();
}

}  // namespace kivo::source::parse
