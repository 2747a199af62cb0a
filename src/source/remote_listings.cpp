#include "source/remote_listings.hpp"

#include "source/git.hpp"

namespace kivo::source {

Result<std::string_view> RemoteListings::listing(std::string_view url) {
  auto found = m_listings.find(url);
  if (found == m_listings.end()) {
    KIVO_TRY(std::string listed, git_ls_remote_heads_tags(url));
    found = m_listings.emplace(std::string(url), std::move(listed)).first;
  }
  return std::string_view(found->second);
}

const std::string* RemoteListings::find(std::string_view url) const {
  auto found = m_listings.find(url);
  return found == m_listings.end() ? nullptr : &found->second;
}

}  // namespace kivo::source
