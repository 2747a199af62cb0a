#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace kivo::source {

// The heads and tags of the remote repositories one command reached, each
// listed once: the choice of a version, the checks of locked tags and the
// refresh of a cache entry all read the same listing. Main thread only.
class RemoteListings {
 public:
  // `git_ls_remote_heads_tags` of `url` (normalised), listed on first use
  // and kept; a failed listing is not kept, so the next use tries again.
  // The text lives as long as this object.
  Result<std::string_view> listing(std::string_view url);

  // The kept listing of `url`; null when it was not listed.
  const std::string* find(std::string_view url) const;

 private:
  std::map<std::string, std::string, std::less<>> m_listings;
};

}  // namespace kivo::source
