/*
 * Builds the old-to-new name tables in two passes: collision renames go first, since the manifest
 * renames of skills are then chained through the names they gave.
 */
#include "sync/rename_maps.hpp"

#include <set>
#include <tuple>
#include <utility>

#include "sync/rewrite/refs.hpp"

namespace kivo::sync {

RenameMaps collect_rename_maps(const std::vector<target::SkillRename>& skill_renames,
                               const std::vector<target::AutoRename>& auto_renames, const PlannedItems& items) {
  rewrite::PlannedNames planned(items);
  RenameMaps maps;
  // (source, name before the collision) to the collision's new name.
  std::map<std::pair<std::string_view, std::string_view>, std::string_view> collision_names;
  for (const target::AutoRename& rename : auto_renames) {
    if (!planned.contains(rename.source, rename.kind, rename.to)) {
      continue;
    }
    // Renames of other kinds are dropped, even when planned.
    if (rename.kind == types::ItemKind::Agent) {
      rewrite::add_rename(maps.agents, rename.from, rename.to, rename.source);
    } else if (rename.kind == types::ItemKind::Skill) {
      rewrite::add_rename(maps.skills, rename.from, rename.to, rename.source);
      // The views borrow from `auto_renames`, which outlives the map; on a repeated key the first
      // entry stays.
      collision_names.emplace(std::pair<std::string_view, std::string_view>{rename.source, rename.from}, rename.to);
    }
  }
  for (const target::SkillRename& rename : skill_renames) {
    auto renamed_again = collision_names.find({rename.source, rename.to});
    // With manifest rename a to b and collision rename b to c in one source, a maps to c, beside
    // the first pass's b to c.
    std::string_view final_name = renamed_again != collision_names.end() ? renamed_again->second : rename.to;
    if (planned.contains(rename.source, types::ItemKind::Skill, final_name)) {
      rewrite::add_rename(maps.skills, rename.from, std::string(final_name), rename.source);
    }
  }
  return maps;
}

}  // namespace kivo::sync
