#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace kivo::source {

// The heads and tags of the remote repositories one command reached, each
// listed once: the choice of a version, the checks of locked tags and the
// refresh of a cache entry all read the same listing. A listing the
// command is sure to ask for can be started early, on a thread of its own,
// and runs while the command does other work. The object itself is used
// by one thread at a time.
class RemoteListings {
 public:
  RemoteListings();
  // Gives up the started listings nobody asked for: their git is killed
  // and reaped and their threads joined.
  ~RemoteListings();
  RemoteListings(const RemoteListings&) = delete;
  RemoteListings& operator=(const RemoteListings&) = delete;

  // Starts `git_ls_remote_heads_tags` of `url` (normalised) in the
  // background, for the next `listing` of it to take up. Nothing when
  // `url` is listed or started already, or when no thread can be started
  // (the listing then runs when asked for). Its git leads a process group
  // of its own, killed whole when given up, unless this process has a
  // controlling terminal: git, or ssh, may ask there for a password or a
  // host key, which a process group in the background cannot read.
  void start(std::string_view url);

  // `git_ls_remote_heads_tags` of `url` (normalised), listed on first use
  // (or taken from its start, waited for) and kept; a failed listing is
  // not kept, so the next use tries again. The text lives as long as this
  // object.
  Result<std::string_view> listing(std::string_view url);

  // The kept listing of `url`; null when it was not listed (or is still
  // only started).
  const std::string* find(std::string_view url) const;
  // Whether a listing of `url` was started and nobody has taken it yet.
  bool started(std::string_view url) const;

 private:
  struct Started;

  std::map<std::string, std::string, std::less<>> m_listings;
  std::map<std::string, std::unique_ptr<Started>, std::less<>> m_started;
  std::optional<bool> m_terminal;
};

}  // namespace kivo::source
