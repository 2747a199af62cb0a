#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "discover/discover.hpp"
#include "discover/discovered_item.hpp"
#include "error/result.hpp"
#include "platform/fs/entry.hpp"

// The walkers shared by the layout walk and the plugin manifests.
namespace kivo::discover::detail {

using SeenPaths = std::set<std::filesystem::path>;

// A package root that exists as a directory, with the bound that makes a
// link leading out of it (or nowhere) count as absent.
class PackageTree {
 public:
  // Error: the generic I/O error when the root cannot be resolved.
  static Result<PackageTree> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return m_root; }
  std::filesystem::path full(const std::filesystem::path& rel) const { return rel.empty() ? m_root : m_root / rel; }

  // What stands at `path` with a final link followed when it stays inside;
  // `missing` for a link that leads out or nowhere and for unreadable paths.
  platform::fs::EntryKind kind(const std::filesystem::path& path) const;
  bool is_regular(const std::filesystem::path& path) const { return kind(path) == platform::fs::EntryKind::regular; }
  bool is_dir(const std::filesystem::path& path) const { return kind(path) == platform::fs::EntryKind::directory; }
  // `kind` of a listed entry: only a link needs the file system asked.
  platform::fs::EntryKind listed_kind(const ListedPath& entry) const;

  // The collectors of one folder `rel`: each skips a folder that is absent
  // and appends to `out` what it finds, a path at most once per `seen`.
  Result<void> agents_in(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out, SeenPaths& seen) const;
  Result<void> skills_in(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out, SeenPaths& seen) const;
  Result<void> bootstrap_docs_in(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out,
                                 SeenPaths& seen) const;

  void add_agent_file(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out, SeenPaths& seen) const;
  void add_skill_dir(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out, SeenPaths& seen) const;
  void add_bootstrap_dir(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out, SeenPaths& seen) const;

  // The hook directories of the root's "hooks" (full paths).
  Result<std::vector<std::filesystem::path>> hook_dirs() const;

 private:
  PackageTree(std::filesystem::path root, platform::fs::TreeBounds bounds)
      : m_root(std::move(root)), m_bounds(std::move(bounds)) {}

  Result<void> marked_dirs_in(const std::filesystem::path& rel, types::ItemKind kind, const char* marker,
                              std::vector<DiscoveredItem>& out, SeenPaths& seen) const;
  void add_marked_dir(const std::filesystem::path& rel, types::ItemKind kind, const char* marker,
                      std::vector<DiscoveredItem>& out, SeenPaths& seen) const;

  std::filesystem::path m_root;
  platform::fs::TreeBounds m_bounds;
};

// Whether the package at `root` has its own `kivo.toml`; one that is a link
// out of the package is as good as absent.
bool has_own_manifest(const std::filesystem::path& root);

// The final component of `path` when it is valid UTF-8, else empty.
std::string utf8_name(const std::filesystem::path& path);

// By kind (agent, skill, hook, mcp-server, bootstrap-doc), then name
// bytewise, then path component by component.
void sort_items(std::vector<DiscoveredItem>& items);

// The last component of `path` as a file name ("." components skipped);
// none for an empty path, a root or "..".
std::optional<std::string> final_component(const std::filesystem::path& path);

}  // namespace kivo::discover::detail
