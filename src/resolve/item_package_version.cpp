/*
 * Holds item requests for a package to what the first request recorded. The first call for a
 * package stores its constraint, resolved reference and requester in the caller's table; later
 * calls compare against that entry and never change it. The constraints are compared first, then
 * the references, and either failure becomes the same kind of error with both requesters named.
 */
#include "resolve/item_package_version.hpp"

#include "text/notation.hpp"
#include "types/path_text.hpp"

#include <fmt/format.h>

namespace kivo::resolve {
namespace {

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", text::debug_quote(*text)) : "None";
}

// Compares field by field so that the tree paths go through `slash_paths_equal` instead of a plain
// comparison of their text.
bool same_ref(const source::ResolvedRef& a, const source::ResolvedRef& b) {
  return a.source_name == b.source_name && a.version == b.version && a.version_tag == b.version_tag &&
         a.commit == b.commit && types::slash_paths_equal(a.tree_path.string(), b.tree_path.string());
}

ResolutionError conflict(const std::string& package, const std::string& first, const ItemPackageVersion& stored,
                         const std::string& second, std::string_view required_by) {
  return ResolutionError::PackageVersionConflict{package, fmt::format("{} (required by {})", first, stored.required_by),
                                                 fmt::format("{} (required by {})", second, required_by),
                                                 std::string(required_by)};
}

}  // namespace

std::string debug_resolved_ref(const source::ResolvedRef& resolved) {
  std::string version = resolved.version ? fmt::format("Some({})", semver::to_string(*resolved.version)) : "None";
  return fmt::format("ResolvedRef {{ source_name: {}, version: {}, version_tag: {}, commit: {}, tree_path: {} }}",
                     text::debug_quote(resolved.source_name), version, optional_text(resolved.version_tag),
                     optional_text(resolved.commit), text::debug_quote(resolved.tree_path.string()));
}

Result<void, ResolutionError> check_item_package_version(ItemPackageVersions& item_package_versions,
                                                         const std::string& package,
                                                         const source::ResolvedRef& resolved,
                                                         const VersionConstraint& constraint,
                                                         std::string_view required_by, bool path_source) {
  // Returns before the table is touched, so a path request cannot become the entry that later
  // requests are measured against.
  if (path_source) {
    return {};
  }
  auto found = item_package_versions.find(package);
  if (found == item_package_versions.end()) {
    item_package_versions.emplace(package, ItemPackageVersion{constraint, resolved, std::string(required_by)});
    return {};
  }
  const ItemPackageVersion& stored = found->second;
  // The recorded version has precedence; the new request's version serves only when the recorded
  // reference has none, as with a branch.
  const std::optional<semver::Version>& at = stored.resolved.version ? stored.resolved.version : resolved.version;
  if (constraint::compatibility(stored.constraint, constraint, at) == constraint::Compatibility::hard_conflict) {
    return conflict(package, constraint::to_string(stored.constraint), stored, constraint::to_string(constraint),
                    required_by);
  }
  // Reached with compatible constraints and with soft differences alike: "latest" beside a
  // requirement passes above, but still fails here if the two resolved to different commits.
  if (same_ref(stored.resolved, resolved)) {
    return {};
  }
  return conflict(package, debug_resolved_ref(stored.resolved), stored, debug_resolved_ref(resolved), required_by);
}

}  // namespace kivo::resolve
