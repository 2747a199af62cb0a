/*
 * Opens the source cache on disk, measures it and empties it. Opening creates the archive and git
 * folders before handing out the cache, so a folder that can't be made fails the whole call.
 * Measuring is best effort and reports no errors, while clearing and the root check pass theirs
 * on. Entries are examined without following links, so neither sizes nor removals reach outside
 * the cache tree.
 */
#include "source/global_cache.hpp"

#include "platform/env.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"
#include "source/cache_names.hpp"
#include "source/plain_io.hpp"
#include "source/remote_listings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kivo::source {
namespace {

namespace pfs = platform::fs;

// What kivo keeps directly in a cache root: the source cache's two trees
// and the harness probe caches.
constexpr std::array<std::string_view, 3> k_cache_root_names = {"archives", "availability", "git"};

// Adds up regular files depth first. Links and other kinds count as nothing, which also keeps a
// link cycle from recursing forever. What can't be listed or examined adds 0, so the total may
// fall short of the real size.
std::uint64_t tree_bytes(const std::filesystem::path& dir) {
  Result<std::vector<std::string>> names = pfs::list_dir(dir);
  if (!names) {
    return 0;
  }
  std::uint64_t total = 0;
  for (const std::string& name : *names) {
    std::filesystem::path child = dir / name;
    std::error_code ec;
    pfs::EntryStat st = pfs::lstat_entry(child, ec);
    if (ec) {
      continue;
    }
    if (st.kind == pfs::EntryKind::regular) {
      total += st.size;
    } else if (st.kind == pfs::EntryKind::directory) {
      total += tree_bytes(child);
    }
  }
  return total;
}

}  // namespace

Result<GlobalCache> open_global_cache() {
  GlobalCache cache{cache_root(), std::make_shared<std::set<std::string>>(), std::make_shared<RemoteListings>(),
                    std::make_shared<std::map<std::string, std::string>>()};
  KIVO_TRY_VOID(create_dirs_plain(cache.archives_dir()));
  KIVO_TRY_VOID(create_dirs_plain(cache.git_dir()));
  return cache;
}

std::uint64_t directory_size(const std::filesystem::path& dir) {
  std::error_code ec;
  // A linked folder is not measured through its link: what it leads to is
  // not the cache's.
  pfs::EntryStat st = pfs::lstat_entry(dir, ec);
  if (ec) {
    return 0;
  }
  switch (st.kind) {
    case pfs::EntryKind::directory:
      return tree_bytes(dir);
    case pfs::EntryKind::regular:
      return st.size;
    default:
      return 0;
  }
}

// The unit is chosen from the exact byte count, before rounding: 1023 gives "1023 B", 1536 gives
// "1.5 KB", and 1048575, one byte short of a megabyte, gives "1024.0 KB".
std::string human_size(std::uint64_t bytes) {
  constexpr std::uint64_t k_kb = 1024;
  constexpr std::uint64_t k_mb = k_kb * 1024;
  constexpr std::uint64_t k_gb = k_mb * 1024;
  auto n = static_cast<double>(bytes);
  if (bytes < k_kb) {
    return fmt::format("{} B", bytes);
  }
  if (bytes < k_mb) {
    return fmt::format("{:.1f} KB", n / static_cast<double>(k_kb));
  }
  if (bytes < k_gb) {
    return fmt::format("{:.1f} MB", n / static_cast<double>(k_mb));
  }
  return fmt::format("{:.1f} GB", n / static_cast<double>(k_gb));
}

// Empties the folder but keeps the folder itself. The first entry that can't be removed ends the
// call, and those removed before it stay gone.
Result<void> clear_cache_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  pfs::EntryStat st = pfs::lstat_entry(dir, ec);
  // A missing folder counts as cleared and is not created here.
  if (ec || st.kind == pfs::EntryKind::missing) {
    return {};
  }
  if (st.kind != pfs::EntryKind::directory) {
    // A link in the folder's place goes as a link, never emptying its
    // target; the folder the layout has takes its place.
    if (Result<void> removed = pfs::remove_path(dir); !removed) {
      return plain_io_error(removed.error());
    }
    return create_dirs_plain(dir);
  }
  Result<std::vector<std::string>> names = pfs::list_dir(dir);
  if (!names) {
    return plain_io_error(names.error());
  }
  for (const std::string& name : *names) {
    // A link goes as a link: its target is not the cache's.
    if (Result<void> removed = pfs::remove_path(dir / name); !removed) {
      return plain_io_error(removed.error());
    }
  }
  return {};
}

Result<void> check_cleanable_root(const std::filesystem::path& root) {
  auto refuse = [&](const std::string& why) {
    return AppError::InvalidRequest{fmt::format("refusing to clean {}: {}, not a kivo cache", root.string(), why)};
  };
  std::error_code ec;
  // Resolving links and ".." first lets a root that merely leads to the home folder or "/" be
  // caught by the comparisons below.
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  if (ec) {
    return {};  // nothing there yet, or nothing this command could empty
  }
  if (canonical == canonical.root_path()) {
    return refuse("it is the file system root");
  }
  if (std::optional<std::string> home = platform::env::get_folder("HOME")) {
    std::filesystem::path home_dir = std::filesystem::canonical(*home, ec);
    if (!ec && home_dir == canonical) {
      return refuse("it is the home folder");
    }
  }
  Result<std::vector<std::string>> names = pfs::list_dir(canonical);
  if (!names) {
    return plain_io_error(names.error());
  }
  // Sorted so that the refusal names the same entry whatever order the listing came in: with
  // "git", "src" and "notes" it is always `notes`. An empty root passes.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (std::find(k_cache_root_names.begin(), k_cache_root_names.end(), name) == k_cache_root_names.end()) {
      return refuse(fmt::format("it holds `{}`", name));
    }
  }
  return {};
}

}  // namespace kivo::source
