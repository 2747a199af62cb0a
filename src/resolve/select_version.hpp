#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "resolve/options.hpp"
#include "resolve/records.hpp"
#include "resolve/source_provider.hpp"
#include "semver/requirement.hpp"
#include "semver/version.hpp"
#include "types/ordered_map.hpp"

namespace kivo::resolve {

// The `dependencies` of the previous `kivo.lock`, by dependency name.
using LockedSources = types::OrderedMap<lock::LockedSource>;

// Every constraint recorded for each package in the current attempt.
using ConstraintTable = std::map<std::string, std::vector<ConstraintRecord>>;

// How the lock entry of one package is treated.
enum class LockPolicy : std::uint8_t {
  normal,   // a locked choice stays while it fits
  frozen,   // the lock is followed or the run fails
  upgrade,  // the lock is ignored
};

// `Upgrade` applies to the package when its names are empty or hold `name`;
// an upgrade of other packages leaves this one normal.
LockPolicy lock_policy(const ResolveOptions& options, std::string_view name);

// One `Semver` constraint of a package with who placed it.
struct RequirementRecord {
  std::string required_by;
  semver::VersionReq requirement;
};

// What a package's constraint list asks, in list order: the first `Ref`
// selector (the package is then ref-pinned), every requirement, and whether
// some request wants the newest version.
struct ConstraintSummary {
  std::optional<std::string> selector;
  std::vector<RequirementRecord> requirements;
  bool latest = false;
};

ConstraintSummary summarize_constraints(const std::vector<ConstraintRecord>& constraints);

// Whether a listed version may be offered: not rejected for its engine
// requirements and matching every requirement.
bool candidate_filter(const AvailableVersion& available, std::string_view name,
                      const std::vector<RequirementRecord>& requirements, const RejectedCandidates& rejected);

// The ref with no semantic version and the selector as its tag.
source::ResolvedRef mark_ref_pinned(source::ResolvedRef ref, std::string_view selector);

// The source at its locked commit, carrying the locked version and the
// lock's version text as stored.
Result<FetchedSource> fetch_locked_version(const std::string& name, std::string_view url,
                                           const SourceProvider& provider, const std::string& commit,
                                           const semver::Version& version, const std::string& version_text,
                                           ResolutionReport& report);

// Chooses and fetches the version of one requested package from the
// constraints recorded for it (`constraints[request.name]`), its lock entry
// and the run's lock policy. Warnings go to `report`; frozen departures are
// `AppError::FrozenViolation`; no acceptable tag is
// `ResolutionError::VersionConflict`. `rejected` is read only for semantic
// versions. The result may hold a lease on the fetched checkout: drop it
// before the next fetch.
Result<FetchedSource> select_version(const DependencyRequest& request, const SourceProvider& provider,
                                     const LockedSources* lock, const ResolveOptions& options,
                                     const ConstraintTable& constraints, const RejectedCandidates& rejected,
                                     ResolutionReport& report);

}  // namespace kivo::resolve
