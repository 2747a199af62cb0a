#include "hash/tree_digest.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "hash/checksum.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::hash {
namespace {

// Kinds and names end with a NUL, which no name holds.
constexpr std::string_view k_folder = "d";
constexpr std::string_view k_file = "f";

// Each folder and file fed goes to `listed` too, when given.
template <class Entry>
Result<bool> feed(TreeDigest& digest, const std::filesystem::path& dir, const std::string& prefix,
                  std::span<const std::string_view> excluded, std::vector<Entry>* listed_out) {
  KIVO_TRY(std::vector<platform::fs::ListedEntry> listed, platform::fs::list_dir_entries(dir));
  std::sort(listed.begin(), listed.end(),
            [](const platform::fs::ListedEntry& a, const platform::fs::ListedEntry& b) { return a.name < b.name; });
  for (const platform::fs::ListedEntry& item : listed) {
    const std::string& name = item.name;
    if (prefix.empty() && std::find(excluded.begin(), excluded.end(), name) != excluded.end()) {
      continue;
    }
    if (platform::fs::has_line_break(name)) {
      return false;
    }
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (item.error || item.stat.kind == platform::fs::EntryKind::missing) {
      return platform::fs::listed_stat(item, dir / name).error();
    }
    const platform::fs::EntryStat& entry = item.stat;
    if (entry.kind == platform::fs::EntryKind::directory) {
      digest.folder(relative);
      if (listed_out != nullptr) {
        listed_out->push_back(Entry{relative, std::nullopt});
      }
      KIVO_TRY(bool plain, feed(digest, dir / name, relative, excluded, listed_out));
      if (!plain) {
        return false;
      }
    } else if (entry.kind == platform::fs::EntryKind::regular) {
      // The path is built only for a file the stat index does not know.
      std::optional<Digest> known = known_digest(entry);
      if (!known) {
        KIVO_TRY(known, file_digest(dir / name, entry));
      }
      digest.file(relative, *known);
      if (listed_out != nullptr) {
        listed_out->push_back(Entry{std::move(relative), *known});
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<TreeDigest> TreeDigest::start() {
  KIVO_TRY(Sha256Stream stream, Sha256Stream::start());
  return TreeDigest(std::move(stream));
}

void TreeDigest::folder(std::string_view relative) {
  m_stream.update(k_folder);
  m_stream.update(std::string_view("\0", 1));
  m_stream.update(relative);
  m_stream.update(std::string_view("\0", 1));
}

void TreeDigest::file(std::string_view relative, const Digest& digest) {
  m_stream.update(k_file);
  m_stream.update(std::string_view("\0", 1));
  m_stream.update(relative);
  m_stream.update(std::string_view("\0", 1));
  m_stream.update(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Digest TreeDigest::finish() { return m_stream.finish(); }

Result<std::optional<Digest>> tree_digest(const std::filesystem::path& root,
                                          std::span<const std::string_view> excluded) {
  KIVO_TRY(TreeDigest digest, TreeDigest::start());
  struct NoEntry {
    std::string path;
    std::optional<Digest> digest;
  };
  KIVO_TRY(bool plain, feed<NoEntry>(digest, root, "", excluded, nullptr));
  if (!plain) {
    return std::optional<Digest>();
  }
  return std::optional<Digest>(digest.finish());
}

Result<std::optional<TreeListing>> tree_listing(const std::filesystem::path& root) {
  KIVO_TRY(TreeDigest digest, TreeDigest::start());
  TreeListing listing;
  KIVO_TRY(bool plain, feed(digest, root, "", {}, &listing.m_entries));
  if (!plain) {
    return std::optional<TreeListing>();
  }
  listing.m_digest = digest.finish();
  std::sort(listing.m_entries.begin(), listing.m_entries.end(),
            [](const TreeListing::Entry& a, const TreeListing::Entry& b) { return a.path < b.path; });
  return std::optional<TreeListing>(std::move(listing));
}

namespace {

std::string_view below_root(std::string_view relative) {
  while (relative.starts_with("./")) {
    relative.remove_prefix(2);
  }
  return relative == "." ? std::string_view() : relative;
}

}  // namespace

const TreeListing::Entry* TreeListing::find(std::string_view path) const {
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                             [](const Entry& entry, std::string_view wanted) { return entry.path < wanted; });
  return at != m_entries.end() && at->path == path ? &*at : nullptr;
}

std::optional<std::string> TreeListing::dir_checksum(std::string_view relative,
                                                     std::span<const std::string_view> excluded) const {
  relative = below_root(relative);
  std::string prefix;
  if (!relative.empty()) {
    const Entry* folder = find(relative);
    if (folder == nullptr || folder->digest) {
      return std::nullopt;
    }
    prefix = std::string(relative) + "/";
  }
  std::vector<FileEntry> files;
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), prefix,
                             [](const Entry& entry, const std::string& wanted) { return entry.path < wanted; });
  for (; at != m_entries.end() && at->path.starts_with(prefix); ++at) {
    if (!at->digest) {
      continue;
    }
    std::string_view inner = std::string_view(at->path).substr(prefix.size());
    std::string_view first = inner.substr(0, inner.find('/'));
    if (std::find(excluded.begin(), excluded.end(), first) != excluded.end()) {
      continue;
    }
    files.emplace_back(std::string(inner), checksum_text(*at->digest));
  }
  Result<std::string> checksum = hash_entries(std::move(files));
  if (!checksum) {
    return std::nullopt;
  }
  return std::move(checksum).value();
}

std::optional<std::string> TreeListing::file_checksum(std::string_view relative) const {
  const Entry* file = find(below_root(relative));
  if (file == nullptr || !file->digest) {
    return std::nullopt;
  }
  return checksum_text(*file->digest);
}

}  // namespace kivo::hash
