#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "frontmatter/skill_refs.hpp"
#include "resolve/records.hpp"
#include "sync/planned_item.hpp"
#include "sync/rename_maps.hpp"
#include "sync/target/plan.hpp"
#include "types/item_kind.hpp"

// Carrying the dependency plan's renames into the references of planned
// agents.
namespace kivo::sync::rewrite {

// The (source, kind, name) of every planned item, asked many times. It
// points into the items, whose names and sources must stay unchanged.
class PlannedNames {
 public:
  explicit PlannedNames(const PlannedItems& items);
  bool contains(std::string_view source, types::ItemKind kind, std::string_view name) const;

 private:
  std::set<std::tuple<std::string_view, types::ItemKind, std::string_view>> m_names;
};

// Appends (`new_name`, `source`) to the list of `old_name`, creating it,
// unless the list holds that pair already.
void add_rename(RenameTable& table, std::string_view old_name, std::string new_name, std::string source);

// The old names of `table` an item of `source` sees renamed, with their new
// names: a rename made by its own package first; then its package's own
// item of `kind` under the old name keeps it; then the first of `visible`
// that made one.
frontmatter::RenameMap applicable_renames(const PlannedItems& items, std::string_view source,
                                          const std::vector<std::string>& visible, types::ItemKind kind,
                                          const RenameTable& table);

// Rewrites the `skills` and `subagents` references of every planned agent
// that sees a rename, setting its `content`; nothing is read when `maps` is
// empty. Returns the warning texts of front matter that could not be
// rewritten (that agent keeps the text it had before the failed rewrite).
std::vector<std::string> rewrite_refs(PlannedItems& items, const RenameMaps& maps, const resolve::ResolvedGraph& graph,
                                      const std::vector<std::string>& project_dependencies);

// Gives each agent a collision renamed its new name in its front matter
// too, where the front matter names it: harnesses know an agent by that
// name, so the renamed agents of one old name would otherwise share one
// native file. An agent whose front matter does not parse is left alone.
// Returns the warning texts of names that could not be written.
std::vector<std::string> rename_collided_agents(PlannedItems& items,
                                                const std::vector<target::AutoRename>& auto_renames);

}  // namespace kivo::sync::rewrite
