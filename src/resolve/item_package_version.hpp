#pragma once

#include <string>
#include <string_view>

#include "error/result.hpp"
#include "resolve/records.hpp"

namespace kivo::resolve {

// Makes every item request for one package agree with the first one seen
// for it: a constraint that conflicts hard with the recorded one, or
// another resolved reference, is `ResolutionError::PackageVersionConflict`.
// Requests for a path source are neither recorded nor compared.
Result<void, ResolutionError> check_item_package_version(ItemPackageVersions& item_package_versions,
                                                         const std::string& package,
                                                         const source::ResolvedRef& resolved,
                                                         const VersionConstraint& constraint,
                                                         std::string_view required_by, bool path_source);

// `ResolvedRef { source_name: "a", version: Some(1.0.0), version_tag:
// Some("v1.0.0"), commit: None, tree_path: "/x" }`: texts in the debug
// notation of `text::debug_quote`, absent values None.
std::string debug_resolved_ref(const source::ResolvedRef& resolved);

}  // namespace kivo::resolve
