#include "hash/tree_digest.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs/entry.hpp"

namespace kivo::hash {
namespace {

// Kinds and names end with a NUL, which no name holds.
constexpr std::string_view k_folder = "d";
constexpr std::string_view k_file = "f";

Result<bool> feed(TreeDigest& digest, const std::filesystem::path& dir, const std::string& prefix,
                  std::span<const std::string_view> excluded) {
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
      KIVO_TRY(bool plain, feed(digest, dir / name, relative, excluded));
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
  KIVO_TRY(bool plain, feed(digest, root, "", excluded));
  if (!plain) {
    return std::optional<Digest>();
  }
  return std::optional<Digest>(digest.finish());
}

}  // namespace kivo::hash
