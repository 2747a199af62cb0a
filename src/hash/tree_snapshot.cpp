#include "hash/tree_snapshot.hpp"

#include "hash/sha256.hpp"
#include "platform/fs/entry.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::hash {
namespace {

using platform::fs::EntryKind;
using platform::fs::EntryStat;

// Where a walk puts what it finds: a snapshot's tree.
struct TreeSink {
  PathTree& tree;
  void folder(std::string_view relative) { tree.insert_or_assign(std::string(relative), std::nullopt); }
  Result<void> file(std::string_view relative, const std::string& path, const EntryStat& entry) {
    std::string checksum;
    if (std::optional<Digest> known = known_digest(entry)) {
      checksum = checksum_text(*known);
    } else {
      KIVO_TRY(checksum, hash_file(path, entry));
    }
    tree.insert_or_assign(std::string(relative), std::move(checksum));
    return {};
  }
};

// Or each path with its file's digest, none for a folder, in walk order;
// the paths' texts one after another in `names`. A walk lists tens of
// thousands on several threads that share the allocator: a string each
// had them wait on it.
struct ListSink {
  struct Listed {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
    std::optional<Digest> digest;
  };
  std::string& names;
  std::vector<Listed>& entries;

  std::string_view name_of(const Listed& listed) const { return std::string_view(names).substr(listed.at, listed.size); }
  void add(std::string_view relative, std::optional<Digest> digest) {
    entries.push_back(
        Listed{static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(relative.size()), digest});
    names.append(relative);
  }
  void folder(std::string_view relative) { add(relative, std::nullopt); }
  Result<void> file(std::string_view relative, const std::string& path, const EntryStat& entry) {
    std::optional<Digest> digest = known_digest(entry);
    if (!digest) {
      KIVO_TRY(digest, file_digest(path, entry));
    }
    add(relative, digest);
    return {};
  }
};

// Puts `name` after `text` and its separator, and takes it off again when
// it goes: the walk keeps one path and one relative path, grown and cut
// back folder by folder, rather than a string for each entry.
class Joined {
 public:
  Joined(std::string& text, std::string_view name, bool lossy) : m_text(text), m_size(text.size()) {
    if (!m_text.empty() && m_text.back() != '/') {
      m_text.push_back('/');
    }
    // The relative path reads as UTF-8; the path is the system's bytes.
    if (lossy) {
      m_text.append(text::utf8_lossy(name));
    } else {
      m_text.append(name);
    }
  }
  Joined(const Joined&) = delete;
  Joined& operator=(const Joined&) = delete;
  ~Joined() { m_text.resize(m_size); }

 private:
  std::string& m_text;
  std::size_t m_size;
};

// False when a link was found: the tree then has no snapshot. The path of
// an entry's file is read only when it is needed (a file the stat index
// does not know, an error): on a tree the index knows, that was most of
// the cost. `dir` and `relative` name the folder; both are back as they
// were on return.
template <class Sink>
Result<bool> snapshot_into(Sink& sink, std::string& dir, std::string& relative) {
  KIVO_TRY(std::vector<platform::fs::ListedEntry> listed, platform::fs::list_dir_entries(dir));
  for (const platform::fs::ListedEntry& item : listed) {
    const std::string& name = item.name;
    // Its checksum would be ambiguous.
    if (platform::fs::has_line_break(name)) {
      return platform::fs::unsupported_entry("snapshot directory", std::filesystem::path(dir) / name);
    }
    if (item.error || item.stat.kind == EntryKind::missing) {
      return platform::fs::listed_stat(item, std::filesystem::path(dir) / name).error();
    }
    const EntryStat& entry = item.stat;
    switch (entry.kind) {
      case EntryKind::link:
        return false;
      case EntryKind::directory: {
        Joined below(relative, name, true);
        Joined inside(dir, name, false);
        // The walk adds every folder before what it holds, so no ancestor
        // is ever missing.
        sink.folder(relative);
        KIVO_TRY(bool plain, snapshot_into(sink, dir, relative));
        if (!plain) {
          return false;
        }
        break;
      }
      case EntryKind::regular: {
        Joined below(relative, name, true);
        Joined path(dir, name, false);
        KIVO_TRY_VOID(sink.file(relative, dir, entry));
        break;
      }
      default:
        return platform::fs::unsupported_entry("snapshot directory", std::filesystem::path(dir) / name);
    }
  }
  return true;
}

}  // namespace

Result<std::optional<PathTree>> tree_snapshot(const std::filesystem::path& path) {
  std::error_code ec;
  if (platform::fs::lstat_entry(path, ec).kind != EntryKind::directory || ec) {
    return std::optional<PathTree>{};
  }
  PathTree tree;
  TreeSink sink{tree};
  std::string dir = path.native();
  std::string relative;
  KIVO_TRY(bool plain, snapshot_into(sink, dir, relative));
  if (!plain) {
    return std::optional<PathTree>{};
  }
  return std::optional<PathTree>(std::move(tree));
}

Result<std::optional<Digest>> tree_snapshot_digest(const std::filesystem::path& path) {
  std::error_code ec;
  if (platform::fs::lstat_entry(path, ec).kind != EntryKind::directory || ec) {
    return std::optional<Digest>{};
  }
  std::string names;
  std::vector<ListSink::Listed> entries;
  ListSink sink{names, entries};
  std::string dir = path.native();
  std::string relative;
  KIVO_TRY(bool plain, snapshot_into(sink, dir, relative));
  if (!plain) {
    return std::optional<Digest>{};
  }
  // In the order of the tree's paths, as `path_tree_digest` reads them.
  std::sort(entries.begin(), entries.end(), [&](const ListSink::Listed& a, const ListSink::Listed& b) {
    return sink.name_of(a) < sink.name_of(b);
  });
  KIVO_TRY(Sha256Stream stream, Sha256Stream::start());
  std::string checksum;
  for (const ListSink::Listed& listed : entries) {
    stream.update(sink.name_of(listed));
    stream.update(std::string_view(listed.digest ? "\0f" : "\0d", 2));
    if (listed.digest) {
      assign_checksum_text(checksum, *listed.digest);
      stream.update(checksum);
    }
    stream.update("\n");
  }
  return std::optional<Digest>(stream.finish());
}

Result<Digest> path_tree_digest(const PathTree& tree) {
  KIVO_TRY(Sha256Stream stream, Sha256Stream::start());
  // No path holds a NUL or a line break, no checksum text either.
  for (const auto& [path, checksum] : tree) {
    stream.update(path);
    stream.update(std::string_view(checksum ? "\0f" : "\0d", 2));
    if (checksum) {
      stream.update(*checksum);
    }
    stream.update("\n");
  }
  return stream.finish();
}

Result<bool> same_tree(const std::filesystem::path& a, const std::filesystem::path& b) {
  KIVO_TRY(std::optional<PathTree> tree_a, tree_snapshot(a));
  if (!tree_a) {
    return false;
  }
  KIVO_TRY(std::optional<PathTree> tree_b, tree_snapshot(b));
  return tree_b.has_value() && *tree_a == *tree_b;
}

}  // namespace kivo::hash
