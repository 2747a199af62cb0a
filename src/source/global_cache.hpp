#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "error/result.hpp"

namespace kivo::source {

class RemoteListings;

// The per-user source cache, opened once by a command that fetches sources.
struct GlobalCache {
  std::filesystem::path root;
  // The git entries this command has refreshed from their origin, each as
  // its folder and the URL fetched, shared by the copies of the cache: the
  // dependencies of one repository fetch it once per command, not once
  // each. None (a cache made by hand) refreshes on every checkout.
  std::shared_ptr<std::set<std::string>> refreshed = nullptr;
  // The remote listings of this command, shared the same way: a refresh
  // that would fetch nothing new is left out when the listing shows it.
  // None: every refresh fetches.
  std::shared_ptr<RemoteListings> listings = nullptr;
  // The tags this command checked out in its git entries, each as its
  // folder and tag, with the commit the checkout left: the dependencies of
  // one repository at one tag check it out once. None: every checkout runs.
  std::shared_ptr<std::map<std::string, std::string>> tag_checkouts = nullptr;
  // The refreshes left for later (`settle_deferred_refreshes`), each as
  // the URL and the locked commit checked out: an entry that already
  // stands at the commit wanted gives that commit whatever its refresh
  // finds, and the refresh waits for a listing still running. None: every
  // refresh is made at its checkout.
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> deferred_refreshes = nullptr;

  std::filesystem::path archives_dir() const { return root / "archives"; }
  std::filesystem::path git_dir() const { return root / "git"; }
};

// The cache at `cache_root()`, with its `archives` and `git` folders
// created. Error: the plain I/O error of the creation.
Result<GlobalCache> open_global_cache();

// Bytes of the regular files below `dir`, links neither followed nor
// counted; 0 for a folder that cannot be read. Unreadable entries add 0.
std::uint64_t directory_size(const std::filesystem::path& dir);

// "512 B", "1.0 KB", "3.5 MB", "2.0 GB" (one decimal from 1 KB on).
std::string human_size(std::uint64_t bytes);

// Removes everything inside `dir` (links as links, never their targets)
// and keeps `dir` itself; a missing folder is nothing to do, and a link in
// its place is removed and replaced by an empty folder. Stops at the first
// failure with its plain I/O error.
Result<void> clear_cache_dir(const std::filesystem::path& dir);

// Refuses (`AppError::InvalidRequest`) to empty a `root` that is no kivo
// cache: the file system root, the home folder, or a folder holding
// anything but what kivo keeps there. A missing root passes.
Result<void> check_cleanable_root(const std::filesystem::path& root);

}  // namespace kivo::source
