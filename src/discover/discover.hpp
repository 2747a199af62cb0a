#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/discovered_item.hpp"
#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "platform/fs/entry.hpp"

// Which agents, skills, hooks and bootstrap documents a package directory
// holds. Reads only; links that lead out of the package root (or nowhere)
// are passed over as if absent.
namespace kivo::discover {

// "unknown-source" stands in for a missing source name in errors.
inline constexpr std::string_view k_unknown_source = "unknown-source";

// The items of the package at `root`, sorted by kind, name and path. With
// a `kivo.toml` at the root: the layout walk; without: the walk plus the
// "./" paths of ".claude-plugin/plugin.json" and "marketplace.json".
// Errors: listing and read failures (the generic I/O error), two items of
// one kind and name (`AppError::DiscoveryCollision`), plugin manifest paths
// that escape or are missing, a manifest that is not JSON.
Result<std::vector<DiscoveredItem>> discover_package(const std::filesystem::path& root,
                                                     const std::optional<std::string>& source_name);

// `discover_package` of a package whose tree at `root` has the digest
// `tree`, as `hash::tree_digest(root, {})` takes it: the items this kivo
// version found in a tree of that digest for that source name are not
// looked for again. Only what was found is remembered, never an error.
Result<std::vector<DiscoveredItem>> discover_known_tree(const std::filesystem::path& root,
                                                        const std::optional<std::string>& source_name,
                                                        const hash::Digest& tree);
// Makes the items found before known from `file`; a missing, unreadable or
// malformed file, or one another kivo version wrote, adds nothing.
void keep_discovered_items_at(std::filesystem::path file);
// Writes to that file the trees' items found or looked up since, when they
// differ from what it held; the others are dropped. Nothing without a file.
Result<void> save_kept_discovered_items();
// Forgets the items kept and the file: nothing more is saved.
void release_kept_discovered_items();

// Where `discover_package` looks for the items of the package at `root`,
// for a message saying it found none ("its `agents`, ..."): the walked
// folders and, without a `kivo.toml`, the plugin manifests.
std::string discovery_places(const std::filesystem::path& root);

// When the package at `root` has no `kivo.toml` and its
// ".claude-plugin/marketplace.json" names plugins by a `source`, which
// discovery does not follow: what to depend on instead. None otherwise,
// and for a manifest that cannot be read.
std::optional<std::string> unfollowed_plugin_sources(const std::filesystem::path& root);

// The layout walk: breadth first down to five levels below `root` (hidden
// directories, "dist", "build", "__pycache__" and "node_modules" not
// entered), collecting from "agents", "skills", "bootstrap" and the root's
// own "hooks"; only items of the shallowest level found stay; a root
// "SKILL.md" is a skill when no agent or skill was found. Unsorted and
// unchecked. A root that is no directory has no items.
Result<std::vector<DiscoveredItem>> from_manifest(const std::filesystem::path& root,
                                                  const std::optional<std::string>& source_name);

// What the layout walk found, and why a root "SKILL.md" is no item.
struct LayoutWalk {
  std::vector<DiscoveredItem> items;  // as `from_manifest` gives them
  // When an agent or skill found makes a regular root "SKILL.md" no skill:
  // the folder (relative to the root) of the first one found.
  std::optional<std::filesystem::path> root_skill_passed_over_for;
};

// The layout walk of `from_manifest` that never reads what lies in one of
// `left_out` (resolved as `paths::resolve_as_created` gives them), wherever
// it is reached from: such directories are not entered, such items are not
// taken, before the depth rule and the root skill are decided. A `left_out`
// entry holding the root itself leaves nothing out.
Result<LayoutWalk> walk_layout(const std::filesystem::path& root, const std::optional<std::string>& source_name,
                               std::span<const std::filesystem::path> left_out);

// The walk plus the plugin manifests' paths, checked and sorted.
Result<std::vector<DiscoveredItem>> from_conventions(const std::filesystem::path& root,
                                                     const std::optional<std::string>& source_name);

// When `items` (as `discover_package` gives them for `root`) hold an agent
// or skill but no skill at the root itself while a regular "SKILL.md"
// stands there: the folder, relative to `root`, of the first such item,
// which took the root skill's place. None otherwise.
std::optional<std::filesystem::path> root_skill_passed_over(const std::filesystem::path& root,
                                                            const std::vector<DiscoveredItem>& items);

// Drops later items at an already taken path, refuses a second item of one
// (kind, name) naming `label` and both paths, and sorts.
Result<std::vector<DiscoveredItem>> build_item_list(std::string_view label, std::vector<DiscoveredItem> raw);

struct AgentsAndSkills {
  std::vector<DiscoveredItem> agents;  // ".md" files of "agents", paths joined to the root
  std::vector<DiscoveredItem> skills;  // directories of "skills" holding "SKILL.md"
};

// Only the root's "agents" and "skills" folders: no walk, no depth rule, no
// root skill, no collision check.
Result<AgentsAndSkills> agents_and_skills(const std::filesystem::path& root);

// The directories of `root`/hooks holding a regular "hook.toml", sorted,
// hidden ones left out (names that are not UTF-8 stay in).
Result<std::vector<std::filesystem::path>> hook_manifest_paths(const std::filesystem::path& root);

// `explicit_name` when given (even empty), else the directory's final
// component when it is non-empty UTF-8, else "unknown-skill".
std::string skill_name_or_dir(const std::filesystem::path& dir, const std::optional<std::string>& explicit_name);

// An entry of a listed folder: its full path and its kind as the listing
// gave it (a link as itself; `missing` when it could not be told).
struct ListedPath {
  std::filesystem::path path;
  platform::fs::EntryKind kind = platform::fs::EntryKind::missing;
};

// Every entry of `dir`, sorted by the bytes of their names. Error: the
// generic I/O error.
Result<std::vector<ListedPath>> list_dir_sorted(const std::filesystem::path& dir);

// The path rebuilt from its components: no empty ones, "." and ".." kept.
std::filesystem::path normalize_rel_path(const std::filesystem::path& path);

// `path` relative to `root` when it begins with it component by component;
// otherwise `AppError::Source` "discover": "path `{}` is not under package
// root `{}`".
Result<std::filesystem::path> ensure_under_root(const std::filesystem::path& root, const std::filesystem::path& path);

// The list without later items whose path equals an earlier one's.
std::vector<DiscoveredItem> dedup_by_path(std::vector<DiscoveredItem> items);

// A package file read whole as UTF-8 text. Error: the generic I/O error
// (operation "I/O operation", path "<unknown>") around the system error.
Result<std::string> read_text_file(const std::filesystem::path& path);

// `read_text_file` of a package file that must resolve (links followed)
// inside `bounds`, the package root: one linked from elsewhere is refused
// in the same generic form, its detail "unsupported filesystem entry: {}".
Result<std::string> read_text_file_inside(const platform::fs::TreeBounds& bounds, const std::filesystem::path& path);

}  // namespace kivo::discover
