/*
 * Turns raw finds into the checked item list of a package and holds the path and reading helpers
 * that the walk shares. Discovery first asks whether the root has its own `kivo.toml`: if so, the
 * layout walk's raw items are deduplicated, checked for name collisions and sorted here, otherwise
 * the conventions route does the whole job. Paths are compared by their components and never
 * looked up on disk for that. Errors from the file layer are wrapped into the generic I/O error
 * before they leave.
 */
#include "discover/discover.hpp"
#include "discover/package_tree.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

namespace kivo::discover {

// A root that cannot be opened answers false, just as one without the file does.
bool detail::has_own_manifest(const std::filesystem::path& root) {
  Result<detail::PackageTree> tree = detail::PackageTree::open(root);
  return tree && tree->is_regular(root / "kivo.toml");
}

namespace {

// The components that name something: no empty ones (trailing separators).
std::vector<std::filesystem::path> components_of(const std::filesystem::path& path) {
  // Iterating "a/b/" yields "a", "b" and an empty part; dropping the last makes it equal to "a/b".
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : path) {
    if (!part.empty()) {
      parts.push_back(part);
    }
  }
  return parts;
}

}  // namespace

namespace detail {

// Kinds order as their enum values do, and the path decides only between items of equal kind and
// name.
void sort_items(std::vector<DiscoveredItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const DiscoveredItem& a, const DiscoveredItem& b) {
    if (a.kind != b.kind) {
      return a.kind < b.kind;
    }
    if (a.name != b.name) {
      return a.name < b.name;
    }
    return a.path < b.path;
  });
}

// "." and empty parts are skipped, so "pkg/." gives "pkg". A path ending in "..", or the bare "/",
// names nothing and gives none.
std::optional<std::string> final_component(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const std::filesystem::path& part : path) {
    std::string text = part.string();
    if (text.empty() || text == ".") {
      continue;
    }
    last = std::move(text);
  }
  if (!last || *last == ".." || *last == "/") {
    return std::nullopt;
  }
  return last;
}

}  // namespace detail

Result<std::vector<DiscoveredItem>> discover_package(const std::filesystem::path& root,
                                                     const std::optional<std::string>& source_name) {
  if (!detail::has_own_manifest(root)) {
    // This list comes back already checked and sorted, so only the other branch goes through
    // `build_item_list`.
    return from_conventions(root, source_name);
  }
  KIVO_TRY(std::vector<DiscoveredItem> raw, from_manifest(root, source_name));
  return build_item_list(source_name ? *source_name : k_unknown_source, std::move(raw));
}

std::optional<std::filesystem::path> root_skill_passed_over(const std::filesystem::path& root,
                                                            const std::vector<DiscoveredItem>& items) {
  const auto agent_or_skill = [](const DiscoveredItem& item) {
    return item.kind == types::ItemKind::Agent || item.kind == types::ItemKind::Skill;
  };
  // The root is written "." by the walk; an empty path is taken to mean the same.
  const auto at_root = [](const DiscoveredItem& item) {
    return item.kind == types::ItemKind::Skill && (item.path.empty() || item.path == ".");
  };
  auto first = std::find_if(items.begin(), items.end(), agent_or_skill);
  if (first == items.end() || std::any_of(items.begin(), items.end(), at_root)) {
    return std::nullopt;
  }
  std::error_code error;
  // Looked at without following links, so a linked "SKILL.md" gives none.
  if (platform::fs::lstat_entry(root / "SKILL.md", error).kind != platform::fs::EntryKind::regular) {
    return std::nullopt;
  }
  // "agents/review.md" gives "agents"; a bare "review.md" has no parent and gives ".".
  std::filesystem::path folder = first->path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

Result<std::vector<DiscoveredItem>> build_item_list(std::string_view label, std::vector<DiscoveredItem> raw) {
  // Repeated paths must go first, or an item met twice would collide with itself.
  std::vector<DiscoveredItem> items = dedup_by_path(std::move(raw));
  // The pointers lead into `items`, which must not be reordered or resized while the map is in
  // use; sorting therefore waits until after the loop.
  std::map<std::pair<types::ItemKind, std::string>, const DiscoveredItem*> first;
  for (const DiscoveredItem& item : items) {
    auto [at, fresh] = first.emplace(std::make_pair(item.kind, item.name), &item);
    // An agent and a skill may both be called "review", but "x/agents/review.md" and
    // "y/agents/review.md" may not stand together.
    if (!fresh) {
      return AppError::DiscoveryCollision{std::string(label), std::string(types::display_item_kind(item.kind)),
                                          item.name, at->second->path, item.path};
    }
  }
  detail::sort_items(items);
  return items;
}

std::vector<DiscoveredItem> dedup_by_path(std::vector<DiscoveredItem> items) {
  std::vector<DiscoveredItem> kept;
  kept.reserve(items.size());
  detail::SeenPaths seen;
  for (DiscoveredItem& item : items) {
    if (seen.insert(item.path).second) {
      kept.push_back(std::move(item));
    }
  }
  return kept;
}

Result<std::vector<ListedPath>> list_dir_sorted(const std::filesystem::path& dir) {
  Result<std::vector<platform::fs::NamedEntry>> listed = platform::fs::list_dir_kinds(dir);
  if (!listed) {
    return error::generic_io(std::move(listed).error());
  }
  // The system lists entries in no fixed order. Sorting makes the walk, and so which item counts
  // as the first found, the same on every run.
  std::sort(listed->begin(), listed->end(),
            [](const platform::fs::NamedEntry& a, const platform::fs::NamedEntry& b) { return a.name < b.name; });
  std::vector<ListedPath> entries;
  entries.reserve(listed->size());
  for (const platform::fs::NamedEntry& entry : *listed) {
    entries.push_back(ListedPath{dir / entry.name, entry.kind});
  }
  return entries;
}

std::filesystem::path normalize_rel_path(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const std::filesystem::path& part : components_of(path)) {
    // "a//b/" becomes "a/b", while "./a" and "a/../b" stay as they are.
    out /= part;
  }
  return out;
}

Result<std::filesystem::path> ensure_under_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::vector<std::filesystem::path> base = components_of(root);
  std::vector<std::filesystem::path> full = components_of(path);
  // The size test comes first because `std::equal` reads as many parts of `full` as `base` has.
  // Whole parts are compared, so "/pkg-old/x" is not under "/pkg".
  if (full.size() < base.size() || !std::equal(base.begin(), base.end(), full.begin())) {
    return AppError::Source{"discover", fmt::format("path `{}` is not under package root `{}`", path.string(),
                                                    root.string())};
  }
  std::filesystem::path rest;
  for (std::size_t i = base.size(); i < full.size(); ++i) {
    rest /= full[i];
  }
  // Empty when `path` is the root itself.
  return rest;
}

namespace {

// The capped reader refuses what is not UTF-8.
Result<std::string> as_package_text(Result<std::string> bytes) {
  if (!bytes) {
    return error::generic_io(std::move(bytes).error());
  }
  return bytes;
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
  return as_package_text(platform::fs::read_document(path));
}

Result<std::string> read_text_file_inside(const platform::fs::TreeBounds& bounds, const std::filesystem::path& path) {
  return as_package_text(platform::fs::read_document_inside(bounds, path));
}

}  // namespace kivo::discover
