/*
 * Works out which renames each planned agent sees and edits its front matter to match, both the
 * references it makes and the name it declares. The result goes into the item's `content`; the
 * staged file is not written. Both passes start from that content when it is set and from the
 * staged file otherwise, so a later pass builds on an earlier one's edits. They expect items that
 * already carry their new names. Failed rewrites come back as warning texts and leave the agent's
 * text as it was before that step.
 */
#include "sync/rewrite/refs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "discover/discover.hpp"

namespace kivo::sync::rewrite {
namespace {

using types::ItemKind;

// Picks at most one new name for each old one. Say `lint` became `a-lint` in package a and
// `b-lint` in package b: an item of a gets `a-lint`, while an item of c with `visible` = [b, a]
// gets `b-lint`. If c itself plans a `lint` of this kind, its reference stays. An old name that no
// visible package renamed is left out of the map.
frontmatter::RenameMap renames_for(const PlannedNames& planned, std::string_view source,
                                   const std::vector<std::string>& visible, ItemKind kind, const RenameTable& table) {
  frontmatter::RenameMap out;
  for (const auto& [old_name, targets] : table) {
    auto by_source = [&](std::string_view package) {
      return std::find_if(targets.begin(), targets.end(),
                          [&](const RenameTarget& target) { return target.source == package; });
    };
    if (auto own = by_source(source); own != targets.end()) {
      out.emplace(old_name, own->name);
      continue;
    }
    // Has to come after the own-rename test and before the visible packages: a package's own item
    // under the old name wins over a dependency's renamed one.
    if (planned.contains(source, kind, old_name)) {
      continue;
    }
    for (const std::string& package : visible) {
      if (auto seen = by_source(package); seen != targets.end()) {
        out.emplace(old_name, seen->name);
        break;
      }
    }
  }
  return out;
}

// The packages whose renames an item of `source` follows, in order: the
// project's dependencies for the project's own items; for a package's, the
// project's dependencies among the package's own, then its other ones.
std::vector<std::string> visible_packages(std::string_view source, const resolve::ResolvedGraph& graph,
                                          const std::vector<std::string>& project_dependencies) {
  // The order of the returned list matters, as the first package with a rename wins. With project
  // dependencies [a, b, c] and a package depending on [d, c, a], the result is [a, c, d].
  if (source == k_self_source) {
    return project_dependencies;
  }
  const resolve::ResolvedPackage* package = graph.packages.find(source);
  // A source that is not in the graph sees no other package, so only renames made by that source
  // itself can apply to it.
  if (package == nullptr) {
    return {};
  }
  const std::vector<std::string>& own = package->dependencies;
  std::vector<std::string> visible;
  for (const std::string& name : project_dependencies) {
    if (std::find(own.begin(), own.end(), name) != own.end()) {
      visible.push_back(name);
    }
  }
  for (const std::string& name : own) {
    if (std::find(visible.begin(), visible.end(), name) == visible.end()) {
      visible.push_back(name);
    }
  }
  return visible;
}

// One rewrite step over `text`; a failure leaves `text` as it was.
// The agent's text as it will be installed, or none when its file cannot
// be read.
std::optional<std::string> agent_text(const PlannedItem& agent) {
  if (agent.content) {
    return *agent.content;
  }
  Result<std::string> read = discover::read_text_file(agent.staged_path);
  if (!read) {
    return std::nullopt;
  }
  return std::move(read).value();
}

// `rewrite` answers on two levels: an outer error when the front matter could not be rewritten,
// and an inner empty value when nothing in it needed changing. Only a new text replaces `text` and
// returns true; an error adds a warning, and an empty rename map skips the call.
template <class Rewrite>
bool rewrite_step(std::string& text, const frontmatter::RenameMap& renames, Rewrite rewrite, std::string_view what,
                  const PlannedItem& agent, std::vector<std::string>& warnings) {
  if (renames.empty()) {
    return false;
  }
  auto rewritten = rewrite(text, renames);
  if (!rewritten) {
    warnings.push_back(fmt::format("warning: could not rewrite {} refs in {}: {}", what, agent.staged_path,
                                   rewritten.error().message()));
    return false;
  }
  if (!*rewritten) {
    return false;
  }
  text = std::move(**rewritten);
  return true;
}

}  // namespace

// Stores views and copies no strings, so the items must outlive this object as well as keep their
// names and sources.
PlannedNames::PlannedNames(const PlannedItems& items) {
  for (const auto& [dest, item] : items) {
    m_names.emplace(item.source, item.kind, item.name);
  }
}

bool PlannedNames::contains(std::string_view source, ItemKind kind, std::string_view name) const {
  return m_names.contains({source, kind, name});
}

// List order is the order of the calls. Two packages may give the same new name and both stay
// listed, because the pair is compared and not the name alone.
void add_rename(RenameTable& table, std::string_view old_name, std::string new_name, std::string source) {
  auto list = table.find(old_name);
  if (list == table.end()) {
    list = table.emplace(std::string(old_name), std::vector<RenameTarget>()).first;
  }
  RenameTarget target{std::move(new_name), std::move(source)};
  if (std::find(list->second.begin(), list->second.end(), target) == list->second.end()) {
    list->second.push_back(std::move(target));
  }
}

// Builds the name index anew on each call; `rewrite_refs` builds it once and shares it among all
// agents instead.
frontmatter::RenameMap applicable_renames(const PlannedItems& items, std::string_view source,
                                          const std::vector<std::string>& visible, ItemKind kind,
                                          const RenameTable& table) {
  return renames_for(PlannedNames(items), source, visible, kind, table);
}

std::vector<std::string> rewrite_refs(PlannedItems& items, const RenameMaps& maps, const resolve::ResolvedGraph& graph,
                                      const std::vector<std::string>& project_dependencies) {
  std::vector<std::string> warnings;
  if (maps.empty()) {
    return warnings;
  }
  // Only `content` changes below, so the names it points into stay put.
  PlannedNames planned(items);
  for (auto& [dest, agent] : items) {
    if (agent.kind != ItemKind::Agent) {
      continue;
    }
    std::vector<std::string> visible = visible_packages(agent.source, graph, project_dependencies);
    frontmatter::RenameMap skills = renames_for(planned, agent.source, visible, ItemKind::Skill, maps.skills);
    frontmatter::RenameMap subagents = renames_for(planned, agent.source, visible, ItemKind::Agent, maps.agents);
    // Decided before the text is fetched, so an agent that sees no rename costs no file read.
    if (skills.empty() && subagents.empty()) {
      continue;
    }
    std::optional<std::string> read = agent_text(agent);
    if (!read) {
      continue;
    }
    std::string text = std::move(*read);
    // The subagent step works on the output of the skill step. If only the second fails, the skill
    // edits are still kept.
    bool changed = rewrite_step(text, skills, frontmatter::rewrite_skill_refs, "skill", agent, warnings);
    // The call stands left of `||` so that it runs even when the skill step already changed
    // something; the other way round it would be short-circuited.
    changed = rewrite_step(text, subagents, frontmatter::rewrite_subagent_refs, "subagent", agent, warnings) || changed;
    // Setting `content` only on a real change lets untouched agents go on being taken from their
    // staged file.
    if (changed) {
      agent.content = std::move(text);
    }
  }
  return warnings;
}

std::vector<std::string> rename_collided_agents(PlannedItems& items,
                                                const std::vector<target::AutoRename>& auto_renames) {
  std::vector<std::string> warnings;
  for (const target::AutoRename& rename : auto_renames) {
    if (rename.kind != ItemKind::Agent) {
      continue;
    }
    // Looks the agent up by its new name together with its source, since another package may plan
    // an agent of the same name. A rename without a matching item is passed over.
    auto renamed = std::find_if(items.begin(), items.end(), [&](const auto& entry) {
      const PlannedItem& item = entry.second;
      return item.kind == ItemKind::Agent && item.source == rename.source && item.name == rename.to;
    });
    if (renamed == items.end()) {
      continue;
    }
    PlannedItem& agent = renamed->second;
    std::optional<std::string> text = agent_text(agent);
    if (!text) {
      continue;
    }
    auto parsed = frontmatter::parse(*text);
    if (!parsed) {
      continue;
    }
    std::optional<std::string> declared = frontmatter::get_name(parsed->mapping);
    // An agent that declares no name is left without one, and one that already declares the new
    // name is not rendered again, which keeps its text byte for byte.
    if (!declared || *declared == rename.to) {
      continue;
    }
    frontmatter::set(*parsed, "name", yamlio::Value(rename.to));
    auto rendered = frontmatter::render(*parsed);
    if (!rendered) {
      warnings.push_back(fmt::format("warning: could not rename agent `{}` to `{}` in {}: {}", *declared, rename.to,
                                     agent.staged_path, rendered.error().message));
      continue;
    }
    agent.content = std::move(*rendered);
  }
  return warnings;
}

}  // namespace kivo::sync::rewrite
