#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/project_manifest.hpp"
#include "error/result.hpp"
#include "resolve/engine_fallback.hpp"
#include "resolve/options.hpp"
#include "semver/requirement.hpp"
#include "semver/version.hpp"

// `requires-kivo` and `requires-halvoran` of a package's `[package]` table
// (the namespace cannot be named after the keys: `requires` is a keyword),
// against the running engines.
namespace kivo::resolve::requirements {

// The engine names, in the order they are always checked.
inline constexpr std::string_view k_kivo_engine = "kivo";
inline constexpr std::string_view k_halvoran_engine = "halvoran";

template <class T>
using EngineResult = Result<T, ResolutionError>;

// The text trimmed; one to three dot-separated digit runs mean "at least"
// (0.16 is >=0.16.0), anything else is read as a requirement.
// Error: `ResolutionError::InvalidRequirement` with the trimmed text.
EngineResult<semver::VersionReq> parse_requirement(std::string_view package, std::string_view engine,
                                                   std::string_view text);

// Nothing when met or when there is no running version (the text is then
// not even parsed); otherwise the unmet requirement.
EngineResult<std::optional<UnsatisfiedRequirement>> check_requirement(std::string_view package,
                                                                      std::string_view engine,
                                                                      std::string_view text,
                                                                      const std::optional<semver::Version>& running);

// The unmet requirements, kivo first; empty when all are met. A requirement
// whose check is ignored is not read. A `HALVORAN_VERSION` that is not
// UTF-8 or not a version fails with `ResolutionError::InvalidRunningVersion`,
// but only when a halvoran requirement is checked.
EngineResult<std::vector<UnsatisfiedRequirement>> check_engine_requirements(const config::PackageInfo& package,
                                                                            const ResolveOptions& options);

// The project's own requirements: any unmet one is
// `ResolutionError::IncompatibleSource` "consumer package requires {}",
// naming each "{engine} `{requirement}` (running {version})", joined by " and ".
EngineResult<void> check_consumer_requirements(const config::PackageInfo& package, const ResolveOptions& options);

// Parses both texts without looking at any running version; the first
// invalid one is the error.
EngineResult<void> validate_requirements(const config::PackageInfo& package);

// "requires-{engine} `{requirement}` (running {version}; use a {engine}
// version matching `{requirement}`)" per entry, in order.
std::vector<std::string> format_requirement(const std::vector<UnsatisfiedRequirement>& unmet);

}  // namespace kivo::resolve::requirements
