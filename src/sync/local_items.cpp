/*
 * Lists the items a project supplies itself and the directories that listing must stay out of.
 * `own_output_dirs` computes those directories, and its result is meant to be passed to
 * `collect_local_items` as `own_outputs`. The `.kivo-src` items go into the list first, because
 * the project root's items are then checked against them and dropped on a match.
 */
#include "sync/local_items.hpp"

#include "config/targets.hpp"
#include "discover/discover.hpp"
#include "paths/containment.hpp"
#include "paths/store_layout.hpp"
#include "types/harness.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kivo::sync {
namespace {

// Swaps the raw items for the built list but returns the whole walk, since the caller also needs
// its note of a passed-over root skill. An error from either step ends the discovery.
Result<discover::LayoutWalk> discover_items(const std::filesystem::path& root, const std::string& name,
                                            std::span<const std::filesystem::path> own_outputs) {
  KIVO_TRY(discover::LayoutWalk walk, discover::walk_layout(root, name, own_outputs));
  KIVO_TRY(walk.items, discover::build_item_list(name, std::move(walk.items)));
  return walk;
}

}  // namespace

Result<std::vector<LocalItem>> collect_local_items(const std::filesystem::path& project_root,
                                                   const std::optional<std::string>& package_name,
                                                   Diagnostics& diagnostics,
                                                   std::span<const std::filesystem::path> own_outputs) {
  std::filesystem::path local_root = project_root / ".kivo-src";
  // Detected once for the folder and given to each of its items; root items below get a fixed
  // dialect instead.
  types::Dialect dialect = types::detect_dialect(std::nullopt, local_root, types::Dialect::KivoNative);
  KIVO_TRY(discover::LayoutWalk local_walk, discover_items(local_root, "_self", own_outputs));
  std::vector<discover::DiscoveredItem>& own = local_walk.items;
  std::vector<LocalItem> items;
  items.reserve(own.size());
  for (discover::DiscoveredItem& item : own) {
    items.push_back(LocalItem{std::move(item.name), item.kind, std::move(item.path), local_root, dialect});
  }
  if (!package_name) {
    return items;
  }
  KIVO_TRY(discover::LayoutWalk root_walk, discover_items(project_root, *package_name, own_outputs));
  if (root_walk.root_skill_passed_over_for) {
    diagnostic::push_warning(
        diagnostics, "root-skill-passed-over",
        fmt::format("`SKILL.md` at the project root is not installed as skill `{}`: the items found in `{}` take "
                    "its place (a root `SKILL.md` counts only when no agent or skill is found below it)",
                    *package_name, root_walk.root_skill_passed_over_for->string()));
  }
  std::vector<discover::DiscoveredItem>& root_items = root_walk.items;
  // Marks where the `.kivo-src` items end, so root items appended later are not searched for a
  // match. With 3 local items and 2 root items already added, the search still covers indexes 0 to
  // 2.
  std::size_t from_local_root = items.size();
  for (discover::DiscoveredItem& item : root_items) {
    // Filtering comes before the shadow check, so a skipped kind such as a hook raises no
    // `local-shadow` warning.
    if (item.kind != types::ItemKind::Agent && item.kind != types::ItemKind::Skill) {
      continue;
    }
    // Rebuilt from the index each round because `push_back` may reallocate and invalidate
    // iterators.
    auto end = items.begin() + static_cast<std::ptrdiff_t>(from_local_root);
    // Both kind and name must match: an agent and a skill of one name are kept side by side.
    auto shadowing = std::find_if(items.begin(), end, [&](const LocalItem& own_item) {
      return own_item.kind == item.kind && own_item.name == item.name;
    });
    if (shadowing != end) {
      diagnostic::push_warning(diagnostics, "local-shadow",
                               fmt::format("self {} `{}` at `{}` shadows package source `{}`",
                                           types::display_item_kind(item.kind), item.name,
                                           (shadowing->root / shadowing->path).string(),
                                           (project_root / item.path).string()));
      continue;
    }
    items.push_back(LocalItem{std::move(item.name), item.kind, std::move(item.path), project_root,
                              types::Dialect::KivoNative});
  }
  return items;
}

// The store is added even when there are no targets, so the list is never empty; two targets give
// three entries.
std::vector<std::filesystem::path> own_output_dirs(const std::filesystem::path& project_root,
                                                   const config::Settings& settings) {
  std::vector<std::filesystem::path> dirs;
  for (const std::string& target : config::effective_targets(settings)) {
    dirs.push_back(paths::resolve_as_created(project_root / target));
  }
  dirs.push_back(paths::resolve_as_created(paths::StoreLayout(project_root).root()));
  return dirs;
}

// Only builds the error; the caller decides that the path has no file name.
AppError local_agent_name_error(const std::filesystem::path& path) {
  return AppError::Source{"_local", fmt::format("local agent path has no file name: {}", path.string())};
}

}  // namespace kivo::sync
