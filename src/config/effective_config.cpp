/*
 * Merges the project and local manifests into one EffectiveConfig: settings first, then the
 * dependencies, then the skill overlays. Both dependency tables go through add_dependency, and its
 * first error ends the build, so a caller gets either a complete view or one error.
 * Deprecated-target warnings are judged on the merged settings, so they concern the values that
 * take effect. A local override changes where a dependency is fetched from, while the location of
 * its declared source stays recorded beside it.
 */
#include "config/effective_config.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "error/command_hint.hpp"
#include "source/source_identity.hpp"

namespace kivo::config {
namespace {


// For settings that may stay unset. An absent local value leaves the target alone, so a local
// manifest can replace a project value but cannot clear it.
template <class T>
void lay_over(std::optional<T>& target, const std::optional<T>& local) {
  if (local) {
    target = local;
  }
}

// For settings stored as plain values, where only the local side is optional. Two optionals of one
// type cannot select this overload, because T would be deduced two ways.
template <class T>
void lay_over(T& target, const std::optional<T>& local) {
  if (local) {
    target = *local;
  }
}

// The two keys are checked independently, so `.agents` in both gives two warnings. An unset
// managed root compares unequal to the text.
void warn_deprecated_targets(const Settings& settings, Diagnostics& diagnostics) {
  // Exact texts only: ".agents/" or "./.agents" are not the deprecated target.
  if (settings.managed_root == ".agents") {
    diagnostics.push_back(deprecated_agents_target_diagnostic("settings.managed_root"));
  }
  if (settings.targets &&
      std::find(settings.targets->begin(), settings.targets->end(), ".agents") != settings.targets->end()) {
    diagnostics.push_back(deprecated_agents_target_diagnostic("settings.targets"));
  }
}

// The case with both keys is tested first; otherwise the `url` branch would silently win over a
// `path`.
Result<DependencySource> declared_source(const std::string& name, const InstallDep& dep) {
  if (dep.url && dep.path) {
    return error::invalid_config(fmt::format("source `{}` has both `url` and `path` — pick one", name));
  }
  if (dep.url) {
    return DependencySource{DependencySource::Url{*dep.url, dep.version}};
  }
  if (dep.path) {
    return DependencySource{DependencySource::Path{*dep.path}};
  }
  return error::invalid_config(fmt::format("source `{}` has neither `url` nor `path` — one is required", name));
}

// Every check runs before `out` is touched, so a failing entry adds nothing.
Result<void> add_dependency(const std::string& name, InstallDep dep, const LocalConfig& local,
                            const std::filesystem::path& project_root, EffectiveConfig& out) {
  if (name == "_self") {
    return error::invalid_config("dependency name `_self` is reserved for local package items");
  }
  // Names are unique within one table, so a hit here means the other table, already walked, has
  // the same name.
  if (out.dependencies.contains(name)) {
    return error::invalid_config(fmt::format("dependency `{}` appears in both [dependencies] and [local-dependencies]", name));
  }
  KIVO_TRY(DependencySource declared, declared_source(name, dep));
  KIVO_TRY_VOID(validate_dependency_filter(name, dep.filter));

  EffectiveDependency effective;
  effective.filter = dependency_filter(dep.filter);
  if (dep.filter.rename) {
    effective.rename.assign(dep.filter.rename->begin(), dep.filter.rename->end());
  }
  // Taken from the declared source, and before `declared` is moved from below.
  effective.location = resolve_dependency_location(project_root, declared, dep.subpath);
  // The override replaces the source whole, so a URL's version goes with it; filter, rename and
  // subpath still come from the manifest entry.
  if (const OverrideEntry* override_entry = local.overrides.find(name)) {
    effective.source = DependencySource{DependencySource::Path{override_entry->path}};
  } else {
    effective.source = std::move(declared);
  }
  // Must come before `dep.subpath` is moved out on the next line, or the location would lose its
  // subpath.
  effective.effective_location = resolve_dependency_location(project_root, effective.source, dep.subpath);
  effective.subpath = std::move(dep.subpath);
  effective.dialect = dep.dialect;
  out.dependencies.insert_or_assign(name, std::move(effective));
  return {};
}

}  // namespace

// Field and origin are updated along with the values. Project `targets` with a local
// `managed_root` stays Targets/Project; without the project `targets` it becomes
// ManagedRoot/Local.
MergedSettings merge_local_settings(const LocalSettings& local, const Settings& project) {
  MergedSettings out{project};
  if (project.targets) {
    out.field = TargetSourceField::Targets;
    out.origin = TargetSourceOrigin::Project;
  } else if (project.managed_root) {
    out.field = TargetSourceField::ManagedRoot;
    out.origin = TargetSourceOrigin::Project;
  }

  Settings& s = out.settings;
  if (local.managed_root) {
    s.managed_root = local.managed_root;
    // A listed `targets` still decides the targets; the local managed root
    // does not take their origin.
    if (!s.targets) {
      out.field = TargetSourceField::ManagedRoot;
      out.origin = TargetSourceOrigin::Local;
    }
  }
  // Runs after the managed root step so that local `targets` wins when both local keys are set. An
  // empty list still counts as set.
  if (local.targets) {
    s.targets = local.targets;
    out.field = TargetSourceField::Targets;
    out.origin = TargetSourceOrigin::Local;
  }
  lay_over(s.models_cache_ttl_hours, local.models_cache_ttl_hours);
  lay_over(s.min_kivo_version, local.min_kivo_version);
  lay_over(s.default_harness, local.default_harness);
  lay_over(s.default_model, local.default_model);
  lay_over(s.harness_order, local.harness_order);
  lay_over(s.provider_order, local.provider_order);
  lay_over(s.catalog_providers, local.catalog_providers);
  lay_over(s.agent_emission, local.agent_emission);
  lay_over(s.halvoran.agent_copy, local.halvoran.agent_copy);
  lay_over(s.halvoran.fanout, local.halvoran.fanout);
  lay_over(s.model_policies, local.model_policies);
  return out;
}

Result<EffectiveConfig> build_effective_config(Config config, LocalConfig local,
                                               const std::filesystem::path& project_root) {
  EffectiveConfig out;
  out.settings = merge_local_settings(local.settings, config.settings).settings;
  warn_deprecated_targets(out.settings, out.diagnostics);
  // The order of the two tables fixes both the order of the result and which error is reported
  // first.
  for (types::OrderedMap<InstallDep>* table : {&config.dependencies, &config.local_dependencies}) {
    for (auto& [name, dep] : *table) {
      KIVO_TRY_VOID(add_dependency(name, std::move(dep), local, project_root, out));
    }
  }
  out.skills = entries_laid_over(std::move(config.skills), local.skills);
  return out;
}

// The version of a URL is not passed on, so entries differing only in version resolve alike.
DependencyLocation resolve_dependency_location(const std::filesystem::path& project_root,
                                               const DependencySource& source,
                                               const std::optional<types::SourceSubpath>& subpath) {
  source::DeclaredSource declared;
  if (const auto* url = std::get_if<DependencySource::Url>(&source.value)) {
    declared = types::SourceIdentity::Url{url->url};
  } else {
    declared = types::SourceIdentity::Path{std::get<DependencySource::Path>(source.value).path};
  }
  return source::source_identity(project_root, declared, subpath);
}

Diagnostic deprecated_agents_target_diagnostic(std::string_view key) {
  return Diagnostic{
      fmt::format("`.agents` is a deprecated link target. Run `{}` to remove it. Skills are now emitted to native "
                  "harness dirs automatically.",
                  command_hint("kivo unlink .agents")),
      std::string(key), "deprecated-agents-target", DiagnosticLevel::Warning, DiagnosticCategory::Compatibility};
}

}  // namespace kivo::config
