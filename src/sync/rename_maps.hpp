#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sync/planned_item.hpp"
#include "sync/target/plan.hpp"

namespace kivo::sync {

// One new name an old name was given, and the package that gave it.
struct RenameTarget {
  std::string name;
  std::string source;

  bool operator==(const RenameTarget&) const = default;
};

// Old name to its new names, each pair once, in the order they arose.
using RenameTable = std::map<std::string, std::vector<RenameTarget>, std::less<>>;

// The renames of the dependency plan still in effect.
struct RenameMaps {
  RenameTable skills;
  RenameTable agents;

  bool empty() const { return skills.empty() && agents.empty(); }
};

// The renames whose new item is still planned under its source; a skill
// renamed by its manifest entry and then again for a collision maps its
// old name to the final one.
RenameMaps collect_rename_maps(const std::vector<target::SkillRename>& skill_renames,
                               const std::vector<target::AutoRename>& auto_renames, const PlannedItems& items);

}  // namespace kivo::sync
