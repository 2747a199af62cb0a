#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolve/records.hpp"
#include "resolve/select_version.hpp"
#include "semver/version.hpp"

// The error that replaces a plain version conflict once engine fallbacks
// have used up every candidate of a package.
namespace kivo::resolve::package {

// Each unmet requirement's one-line form, joined with "; ".
std::string requirement_text(const std::vector<UnsatisfiedRequirement>& unmet);

// "  {version}: {requirement text}".
std::string candidate_line(const semver::Version& version, const std::vector<UnsatisfiedRequirement>& unmet);

// `ResolutionError::EngineUnsatisfiable` listing, newest first, every
// rejected version of `name` that all its recorded constraints allow (a
// `Ref` constraint allows none); none when no such version exists.
std::optional<ResolutionError> no_candidate_report(const std::string& name, const RejectedCandidates& rejected,
                                                   const ConstraintTable& constraints);

}  // namespace kivo::resolve::package
