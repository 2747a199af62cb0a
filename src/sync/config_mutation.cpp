#include "sync/config_mutation.hpp"

#include <fmt/format.h>

#include "util/pairs.hpp"

namespace kivo::sync {
namespace {

AppError dependency_not_in_manifest(const std::string& name) {
  return AppError::Source{name, fmt::format("dependency `{}` not found in kivo.toml", name)};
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
    util::upsert_pair(*stored->filter.rename, rename->from, rename->to);
  }
  return outcomes;
}

void apply_local_override(config::LocalConfig& local, const ConfigMutation& mutation) {
  if (const auto* override_ = mutation.get_if<ConfigMutation::SetOverride>()) {
    local.overrides.insert_or_assign(override_->name, config::OverrideEntry{override_->path.string()});
  }
}

}  // namespace kivo::sync
