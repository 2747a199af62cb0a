#include "source/global_cache.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"
#include "source/cache_names.hpp"
#include "source/plain_io.hpp"

#include <fmt/format.h>

namespace kivo::source {
namespace {

namespace pfs = platform::fs;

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
  GlobalCache cache{cache_root()};
  KIVO_TRY_VOID(create_dirs_plain(cache.archives_dir()));
  KIVO_TRY_VOID(create_dirs_plain(cache.git_dir()));
  return cache;
}

std::uint64_t directory_size(const std::filesystem::path& dir) {
  std::error_code ec;
  pfs::EntryStat st = pfs::stat_entry(dir, ec);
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

Result<void> clear_cache_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  pfs::EntryStat st = pfs::stat_entry(dir, ec);
  if (ec || st.kind == pfs::EntryKind::missing) {
    return {};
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

}  // namespace kivo::source
