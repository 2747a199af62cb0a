#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "frontmatter/skill_refs.hpp"
#include "sync/planned_item.hpp"
#include "sync/prepared.hpp"
#include "sync/target/plan.hpp"
#include "types/item_kind.hpp"

// The checks the plan runs once its items are known. None of them fails.
namespace kivo::sync::rewrite {

// (kind, old name) to the new names it was given up for.
using GivenUpNames = std::map<std::pair<types::ItemKind, std::string>, std::vector<std::string>, std::less<>>;
// (kind, name) of every planned item.
using PlannedKindNames = std::set<std::pair<types::ItemKind, std::string>, std::less<>>;

// The `config-rename-dangle` warning for `name` at `location` when it was
// given up by a rename and nothing planned still carries it.
void warn_rename_dangle(const GivenUpNames& given_up, const PlannedKindNames& planned, std::string_view name,
                        types::ItemKind kind, std::string_view location, Diagnostics& diagnostics);

// Warns about names in the manifests (fan-out agents, agent overlays of both
// manifests, skill overlays) that a rename left without an item.
void check_dangling_config_refs(const std::vector<target::SkillRename>& skill_renames,
                                const std::vector<target::AutoRename>& auto_renames, const PlannedItems& items,
                                const PreparedSync& prepared, Diagnostics& diagnostics);

// The schema issues of every planned skill's SKILL.md, under the skill's
// planned name; a file that cannot be read as UTF-8 text is passed over.
void check_skill_documents(const PlannedItems& items, Diagnostics& diagnostics);

using MissingSkillRef = frontmatter::MissingSkillRef;

// Every skill reference of a planned agent (its `content` when set, else
// its file) that no planned skill carries, in plan and reference order,
// each with a similar planned skill name when there is one. An agent
// whose front matter does not parse references nothing.
std::vector<MissingSkillRef> missing_skill_refs(const PlannedItems& items);

}  // namespace kivo::sync::rewrite
