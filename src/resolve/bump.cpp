/*
 * Decides for one manifest entry whether its written version must move to the newly resolved tag:
 * early exits each leave the entry alone, and what gets past them is copied with only its version
 * replaced.
 */
#include "resolve/bump.hpp"

namespace kivo::resolve {

std::optional<std::pair<std::string, config::InstallDep>> bump_dependency_version(
    const std::set<std::string>& upgrade_names, const types::OrderedMap<ResolvedPackage>& packages,
    const std::string& name, const config::InstallDep& entry) {
  if (!upgrade_names.empty() && !upgrade_names.contains(name)) {
    return std::nullopt;
  }
  if (!entry.url) {
    return std::nullopt;
  }
  const ResolvedPackage* package = packages.find(name);
  if (package == nullptr || !package->resolved.version || !package->resolved.version_tag) {
    return std::nullopt;
  }
  VersionConstraint declared = constraint::parse_version_constraint(entry.version);
  const auto* semver = std::get_if<VersionConstraint::Semver>(&declared.value);
  // A declared "v1" means >=1.0.0, <2.0.0: resolved 1.4.0 still matches and stays, resolved 2.0.0
  // goes on to the rewrite.
  if (semver == nullptr || semver::matches(semver->requirement, *package->resolved.version)) {
    return std::nullopt;
  }
  if (entry.version == package->resolved.version_tag) {
    return std::nullopt;
  }
  config::InstallDep bumped = entry;
  bumped.version = package->resolved.version_tag;
  return std::make_pair(name, std::move(bumped));
}

}  // namespace kivo::resolve
