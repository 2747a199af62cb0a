#include "sync/config_mutation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/segment.hpp"
#include "sync/target/plan.hpp"
#include "types/path_text.hpp"
#include "util/pairs.hpp"

namespace kivo::sync {
namespace {

AppError dependency_not_in_manifest(const std::string& name) {
  return AppError::Source{name, fmt::format("dependency `{}` not found in kivo.toml", name)};
}

// Where planning first places an item that a collision between packages
// renamed: `dest` without the "__{source}" the collision added; none when
// `dest` does not end so.
std::optional<std::string> before_collision(std::string_view dest, types::ItemKind kind, std::string_view source) {
  if (kind != types::ItemKind::Agent && kind != types::ItemKind::Skill) {
    return std::nullopt;
  }
  std::string text = types::forward_slashes(dest);
  std::string extension = kind == types::ItemKind::Agent ? ".md" : "";
  std::string suffix = "__" + platform::fs::sanitize_path_segment(source) + extension;
  if (!text.ends_with(suffix) || text.size() == suffix.size() || text[text.size() - suffix.size() - 1] == '/') {
    return std::nullopt;
  }
  text.resize(text.size() - suffix.size());
  return text + extension;
}

// Planning reads a pair by the item's first place, not by where an earlier
// pair or a collision put it: a pair keyed there would never be read. The
// pair that put the item at `from` takes the new text; failing that, a new
// pair is keyed by the item's first place.
void set_rename(types::OrderedMap<std::string>& pairs, const ConfigMutation::RenameItem& rename) {
  std::vector<std::string> places{rename.from};
  if (std::optional<std::string> first = before_collision(rename.from, rename.kind, rename.name)) {
    places.push_back(std::move(*first));
  }
  for (const std::string& place : places) {
    auto earlier = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) {
      Result<types::DestPath, std::string> dest = target::rename_destination(rename.kind, pair.second);
      return dest && types::slash_paths_equal(dest->str(), place);
    });
    if (earlier != pairs.end()) {
      earlier->second = rename.to;
      return;
    }
  }
  util::upsert_pair(pairs, places.back(), rename.to);
}

// Whether re-adding with `filter` asks for a different item selection.
bool sets_selection(const config::FilterConfig& filter) {
  return filter.agents || filter.skills || filter.exclude || filter.only_skills || filter.only_agents;
}

}  // namespace

UpsertOutcome upsert_dependency(types::OrderedMap<config::InstallDep>& dependencies, const std::string& name,
                                const config::InstallDep& dep) {
  config::InstallDep* stored = dependencies.find(name);
  if (stored == nullptr) {
    dependencies.insert_or_assign(name, dep);
    return UpsertOutcome{name, std::nullopt, dep.version, dep.filter, std::nullopt, false};
  }
  UpsertOutcome outcome{name, stored->version, std::nullopt, {}, stored->filter, true};
  stored->url = dep.url;
  stored->path = dep.path;
  stored->version = dep.version;
  if (sets_selection(dep.filter)) {
    config::FilterConfig& filter = stored->filter;
    filter.agents = dep.filter.agents;
    filter.skills = dep.filter.skills;
    filter.exclude = dep.filter.exclude;
    filter.only_skills = dep.filter.only_skills;
    filter.only_agents = dep.filter.only_agents;
  }
  outcome.version = stored->version;
  outcome.filter = stored->filter;
  return outcome;
}

Result<std::vector<UpsertOutcome>> apply_config_mutation(types::OrderedMap<config::InstallDep>& dependencies,
                                                         const ConfigMutation& mutation) {
  std::vector<UpsertOutcome> outcomes;
  if (const auto* upsert = mutation.get_if<ConfigMutation::UpsertDependency>()) {
    outcomes.push_back(upsert_dependency(dependencies, upsert->name, upsert->dep));
  } else if (const auto* upserts = mutation.get_if<ConfigMutation::UpsertDependencies>()) {
    for (const auto& [name, dep] : upserts->deps) {
      outcomes.push_back(upsert_dependency(dependencies, name, dep));
    }
  } else if (const auto* remove = mutation.get_if<ConfigMutation::RemoveDependency>()) {
    if (!dependencies.erase(remove->name)) {
      return dependency_not_in_manifest(remove->name);
    }
  } else if (const auto* rename = mutation.get_if<ConfigMutation::RenameItem>()) {
    config::InstallDep* stored = dependencies.find(rename->name);
    if (stored == nullptr) {
      return dependency_not_in_manifest(rename->name);
    }
    if (!stored->filter.rename) {
      stored->filter.rename.emplace();
    }
    set_rename(*stored->filter.rename, *rename);
  }
  return outcomes;
}

void apply_local_override(config::LocalConfig& local, const ConfigMutation& mutation) {
  if (const auto* override_ = mutation.get_if<ConfigMutation::SetOverride>()) {
    local.overrides.insert_or_assign(override_->name, config::OverrideEntry{override_->path.string()});
  }
}

}  // namespace kivo::sync
