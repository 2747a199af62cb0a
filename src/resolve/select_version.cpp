/*
 * Chooses the revision of one dependency and fetches it through the source provider. Path sources
 * are only located; URL sources first get a lock policy, a lock entry that names the same source,
 * and a summary of the constraints recorded for the package. A ref selector in that summary leads
 * to the ref route, anything else to the semver route, which has its own branch for frozen mode.
 * Outside frozen mode a locked commit that can no longer be reached gives a warning and a new
 * resolution, while other fetch errors are returned. Under frozen a lock that lacks something or
 * does not fit is an error.
 */
#include "resolve/select_version.hpp"

#include "source/canonical/canonical_id.hpp"
#include "source/parse/url.hpp"
#include "text/notation.hpp"
#include "types/path_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace kivo::resolve {
namespace {

constexpr std::string_view k_unreachable_code = "locked-commit-unreachable";

// URLs reach messages without their password.
std::string shown_url(std::string_view url) { return source::parse::mask_url_password(url); }

AppError frozen(std::string message) { return AppError::FrozenViolation{std::move(message)}; }

bool subpaths_equal(const std::optional<types::SourceSubpath>& locked, const std::optional<std::string>& current) {
  if (locked.has_value() != current.has_value()) {
    return false;
  }
  // The check above leaves both present or both absent, so the comparison runs only with two
  // values.
  return !locked || locked->str() == *current;
}

bool lock_entry_matches(const lock::LockedSource& entry, const types::SourceIdentity& identity) {
  if (!subpaths_equal(entry.subpath, identity.subpath)) {
    return false;
  }
  if (const auto* url = std::get_if<types::SourceIdentity::Url>(&identity.location)) {
    // Comparing canonical ids lets different spellings of one source match. An entry that has both
    // a URL and a path, or neither, matches no identity.
    return entry.url && !entry.path &&
           source::canonical::canonical_source_id(*entry.url) == source::canonical::canonical_source_id(url->text);
  }
  const auto& path = std::get<types::SourceIdentity::Path>(identity.location);
  return entry.path && !entry.url && types::slash_paths_equal(*entry.path, path.path.string());
}

std::string lock_identity_text(const lock::LockedSource& entry) {
  std::string subpath = entry.subpath ? entry.subpath->str() : "none";
  // The two malformed shapes that never match are spelled out, so the message shows why the entry
  // was refused.
  if (entry.url && entry.path) {
    return fmt::format("invalid-lock-entry(url={}, path={}, subpath={})", shown_url(*entry.url), *entry.path, subpath);
  }
  if (!entry.url && !entry.path) {
    return fmt::format("invalid-lock-entry(url=none, path=none, subpath={})", subpath);
  }
  // A well-formed entry reads like "path:libs/tool@sub", with the "@" part only when a subpath is
  // locked.
  std::string text = entry.url ? "git:" + shown_url(*entry.url) : "path:" + *entry.path;
  if (entry.subpath) {
    text += "@" + entry.subpath->str();
  }
  return text;
}

// The lock entry of the package, when the policy uses one and it names the
// same source; a stale one is a warning, or under frozen the error.
Result<const lock::LockedSource*> usable_lock_entry(const DependencyRequest& request, const LockedSources* lock,
                                                    LockPolicy policy, ResolutionReport& report) {
  // An upgrade ignores the lock before looking at it, so it gives no warning about a stale entry.
  if (policy == LockPolicy::upgrade || lock == nullptr) {
    return static_cast<const lock::LockedSource*>(nullptr);
  }
  const lock::LockedSource* entry = lock->find(request.name);
  // A missing entry passes as null without a message; the select functions decide whether that is
  // an error.
  if (entry == nullptr || lock_entry_matches(*entry, request.identity)) {
    return entry;
  }
  std::string locked = lock_identity_text(*entry);
  std::string current = types::display_source_identity(request.identity);
  if (policy == LockPolicy::frozen) {
    return frozen(fmt::format(
        "--frozen lock entry for source `{}` does not match current source identity (lock: {}, current: {})",
        request.name, locked, current));
  }
  diagnostic::push_warning(report.diagnostics, "stale-lock-source-identity",
                           fmt::format("ignoring stale lock entry for `{}`: lock identity {} does not match current "
                                       "identity {}",
                                       request.name, locked, current));
  // From here on the package is treated as if it had never been locked.
  return static_cast<const lock::LockedSource*>(nullptr);
}

// Warns that the locked commit is gone; `how` says what is tried instead.
void warn_unreachable(ResolutionReport& report, const AppError& error, std::string_view how) {
  // The pointer is dereferenced unchecked, so callers must test the error with `is_unreachable`
  // first.
  const auto& gone = *error.get_if<AppError::LockedCommitUnreachable>();
  diagnostic::push_warning(
      report.diagnostics, k_unreachable_code,
      fmt::format("locked commit {} for {} is unreachable; {}", gone.commit, shown_url(gone.source_location), how));
}

bool is_unreachable(const AppError& error) { return error.is<AppError::LockedCommitUnreachable>(); }

// Bundles the arguments of one selection. It holds references and a view, so it must not outlive
// the call that builds it; `entry` is null when there is no usable lock entry.
struct SelectionInput {
  const DependencyRequest& request;
  std::string_view url;
  const SourceProvider& provider;
  const lock::LockedSource* entry;
  LockPolicy policy;
  const ConstraintSummary& summary;
  const RejectedCandidates& rejected;
  ResolutionReport& report;
};

Result<FetchedSource> select_ref(const SelectionInput& in, const std::string& selector) {
  const std::string& name = in.request.name;
  std::string url = shown_url(in.url);
  // Resolves the selector anew, with no commit passed along, and marks the result as pinned to it.
  auto fresh = [&]() -> Result<FetchedSource> {
    KIVO_TRY(FetchedSource fetched, in.provider.fetch_ref(in.url, selector, name, std::nullopt, in.report.diagnostics));
    fetched.resolved = mark_ref_pinned(std::move(fetched.resolved), selector);
    return fetched;
  };
  auto warn_mismatch = [&](std::string_view locked_selector) {
    diagnostic::push_warning(in.report.diagnostics, "locked-ref-selector-mismatch",
                             fmt::format("ignoring locked commit for ref-pinned source `{}` ({}): lock selector `{}` "
                                         "does not match requested selector `{}`",
                                         name, url, locked_selector, selector));
  };
  bool is_frozen = in.policy == LockPolicy::frozen;
  // Comes first so that an upgrade moves to the ref's current commit whatever the lock says.
  if (in.policy == LockPolicy::upgrade) {
    return fresh();
  }
  if (in.entry == nullptr) {
    if (is_frozen) {
      return frozen(fmt::format("--frozen requires lock entry for ref-pinned source `{}` ({})", name, url));
    }
    return fresh();
  }
  const std::optional<std::string>& locked_selector = in.entry->version;
  const std::optional<std::string>& locked_commit = in.entry->commit;
  if (!locked_selector) {
    if (is_frozen) {
      return frozen(fmt::format("--frozen requires locked ref selector for ref-pinned source `{}` ({})", name, url));
    }
    // Warns only if a commit is really being discarded; an entry with neither selector nor commit
    // is passed over silently.
    if (locked_commit) {
      warn_mismatch("<missing>");
    }
    return fresh();
  }
  // The selectors are compared as plain text, so "main" and "refs/heads/main" count as different
  // even if they lead to the same commit.
  if (*locked_selector != selector) {
    if (is_frozen) {
      return frozen(fmt::format(
          "--frozen lock selector `{}` for ref-pinned source `{}` ({}) does not match requested selector `{}`",
          *locked_selector, name, url, selector));
    }
    if (locked_commit) {
      warn_mismatch(*locked_selector);
    }
    return fresh();
  }
  // The selector fits but there is no commit to hold on to, so the ref is resolved again without a
  // warning.
  if (!locked_commit) {
    if (is_frozen) {
      return frozen(fmt::format("--frozen requires locked commit for ref-pinned source `{}` ({})", name, url));
    }
    return fresh();
  }
  Result<FetchedSource> locked = in.provider.fetch_locked(in.url, *locked_commit, name, in.report.diagnostics);
  if (locked) {
    // The fetch knows only the commit; marking it gives the same form of result as a fresh fetch
    // of the ref.
    locked->resolved = mark_ref_pinned(std::move(locked->resolved), selector);
    return locked;
  }
  // Only an unreachable commit outside frozen mode goes on to the fallback. A network failure, for
  // example, is returned and does not silently move the ref.
  if (is_frozen || !is_unreachable(locked.error())) {
    return locked;
  }
  warn_unreachable(in.report, locked.error(), fmt::format("re-resolving ref `{}`", selector));
  return fresh();
}

// Leading lower-case "v" dropped once; anything else that is no version
// counts as no locked version.
std::optional<semver::Version> parse_locked_version(std::string_view text) {
  if (!text.empty() && text.front() == 'v') {
    // "v1.2.3" becomes 1.2.3, while "vv1.2.3" keeps one "v", fails to parse and yields no version.
    text.remove_prefix(1);
  }
  Result<semver::Version> parsed = semver::parse_version(text);
  return parsed ? std::optional<semver::Version>(std::move(parsed).value()) : std::nullopt;
}

bool all_match(const std::vector<RequirementRecord>& requirements, const semver::Version& version) {
  // With no requirements this is true for every version.
  return std::all_of(requirements.begin(), requirements.end(),
                     [&](const RequirementRecord& r) { return semver::matches(r.requirement, version); });
}

bool is_rejected(const RejectedCandidates& rejected, const std::string& name, const semver::Version& version) {
  return rejected.find({name, version}) != rejected.end();
}

// Under frozen the version list is never consulted.
Result<FetchedSource> select_frozen(const SelectionInput& in, const std::optional<semver::Version>& locked_version) {
  const std::string& name = in.request.name;
  std::string url = shown_url(in.url);
  // Decides more than the wording: with requirements a locked version is mandatory, without them a
  // commit alone is enough.
  bool has_requirements = !in.summary.requirements.empty();
  if (in.entry == nullptr) {
    if (has_requirements) {
      return frozen(fmt::format("--frozen requires lock entry for source `{}` ({})", name, url));
    }
    return frozen(fmt::format("--frozen requires locked commit for unpinned source `{}` ({})", name, url));
  }
  auto unparseable = [&](std::string_view found) {
    return frozen(fmt::format("--frozen requires parseable locked semver version for source `{}` ({}); found {}", name,
                              url, found));
  };
  // An entry with no version is accepted only if nothing constrains the package, since there would
  // be no version to check.
  if (!in.entry->version) {
    if (has_requirements) {
      return unparseable("None");
    }
    if (!in.entry->commit) {
      return frozen(fmt::format("--frozen requires locked commit for unpinned source `{}` ({})", name, url));
    }
    return in.provider.fetch_locked(in.url, *in.entry->commit, name, in.report.diagnostics);
  }
  // A version that is present but unreadable fails even when no requirement exists.
  if (!locked_version) {
    return unparseable(fmt::format("Some({})", text::debug_quote(*in.entry->version)));
  }
  if (!in.entry->commit) {
    return frozen(fmt::format("--frozen requires locked commit for semver source `{}` ({})", name, url));
  }
  std::string version_text = semver::to_string(*locked_version);
  // A locked 1.4.0 against a new requirement >=2.0.0 ends here, as frozen mode may not look for
  // another version. A wish for the latest version is not consulted and leaves the locked one in
  // place.
  if (!all_match(in.summary.requirements, *locked_version)) {
    return frozen(
        fmt::format("--frozen lock version {} for `{}` is incompatible with current constraints", version_text, name));
  }
  if (is_rejected(in.rejected, name, *locked_version)) {
    return frozen(fmt::format("--frozen locked version {} for `{}` is incompatible with its engine requirements",
                              version_text, name));
  }
  // The lock's own text is passed next to the parsed version, so a leading "v" survives in the
  // tag.
  return fetch_locked_version(name, in.url, in.provider, *in.entry->commit, *locked_version, *in.entry->version,
                              in.report);
}

std::string no_version_message(const std::vector<RequirementRecord>& requirements,
                               const std::vector<AvailableVersion>& versions) {
  std::vector<std::string> lines;
  for (const RequirementRecord& r : requirements) {
    lines.push_back(fmt::format("  `{}` requires {}", r.required_by, semver::to_string(r.requirement)));
  }
  std::vector<std::string> listed;
  // Lists the versions before filtering, including those rejected for their engine requirements.
  for (const AvailableVersion& v : versions) {
    listed.push_back(semver::to_string(v.version));
  }
  return fmt::format("no version satisfies all constraints:\n{}\navailable versions: [{}]", fmt::join(lines, "\n"),
                     fmt::join(listed, ", "));
}

Result<FetchedSource> select_semver(const SelectionInput& in) {
  const std::string& name = in.request.name;
  std::optional<semver::Version> locked_version;
  if (in.entry != nullptr && in.entry->version) {
    locked_version = parse_locked_version(*in.entry->version);
  }
  if (in.policy == LockPolicy::frozen) {
    return select_frozen(in, locked_version);
  }
  std::optional<std::string> lock_commit = in.entry != nullptr ? in.entry->commit : std::nullopt;
  bool commit_usable = true;
  // The lock is kept only if its version and commit are both known, the version still meets every
  // requirement and was not rejected earlier, and nobody asks for the latest. Keeping it avoids
  // listing the versions at all.
  bool keep_lock = in.policy == LockPolicy::normal && !in.summary.latest && locked_version &&
                   !is_rejected(in.rejected, name, *locked_version) && lock_commit &&
                   all_match(in.summary.requirements, *locked_version);
  if (keep_lock) {
    Result<FetchedSource> kept =
        fetch_locked_version(name, in.url, in.provider, *lock_commit, *locked_version, *in.entry->version, in.report);
    // Success and errors other than an unreachable commit both end the selection here.
    if (kept || !is_unreachable(kept.error())) {
      return kept;
    }
    warn_unreachable(in.report, kept.error(), "re-resolving from current tags");
    // Stops the branch for sources without versions from trying the same commit again.
    commit_usable = false;
  }

  KIVO_TRY(std::vector<AvailableVersion> versions, in.provider.list_versions(in.url));
  // A source without listed versions is followed by commit: the locked one if it can still be
  // tried, otherwise HEAD.
  if (versions.empty()) {
    if (in.policy == LockPolicy::upgrade || !lock_commit || !commit_usable) {
      return in.provider.fetch_ref(in.url, "HEAD", name, std::nullopt, in.report.diagnostics);
    }
    Result<FetchedSource> locked = in.provider.fetch_locked(in.url, *lock_commit, name, in.report.diagnostics);
    if (locked || !is_unreachable(locked.error())) {
      return locked;
    }
    warn_unreachable(in.report, locked.error(), "re-resolving from HEAD");
    return in.provider.fetch_ref(in.url, "HEAD", name, std::nullopt, in.report.diagnostics);
  }

  // Holds pointers into `versions`, which must stay unchanged until the choice has been fetched.
  std::vector<const AvailableVersion*> candidates;
  for (const AvailableVersion& v : versions) {
    // Versions rejected in earlier attempts are left out, so a restart cannot pick them again.
    if (candidate_filter(v, name, in.summary.requirements, in.rejected)) {
      candidates.push_back(&v);
    }
  }
  if (candidates.empty()) {
    return AppError::Resolution{
        ResolutionError::VersionConflict{name, no_version_message(in.summary.requirements, versions)}};
  }
  bool newest = in.policy == LockPolicy::upgrade || in.summary.latest;
  // The last candidate counts as the newest, which relies on `list_versions` giving versions in
  // ascending order.
  const AvailableVersion* chosen = candidates.back();
  // Stays on the locked version even if its commit is missing or gone. With candidates 1.2.0,
  // 1.3.0 and 1.4.0 and a locked 1.3.0, the choice is 1.3.0; without a locked version it is 1.4.0.
  if (!newest && locked_version) {
    auto same = std::find_if(candidates.begin(), candidates.end(),
                             [&](const AvailableVersion* v) { return v->version == *locked_version; });
    if (same != candidates.end()) {
      chosen = *same;
    }
  }
  std::optional<std::string> hint;
  if (in.policy == LockPolicy::normal && !in.summary.latest && lock_commit && commit_usable && locked_version &&
      chosen->version == *locked_version) {
    hint = lock_commit;
  }
  Result<FetchedSource> fetched = in.provider.fetch_version(in.url, chosen->tag, name, hint, in.report.diagnostics);
  if (fetched || !is_unreachable(fetched.error())) {
    return fetched;
  }
  warn_unreachable(in.report, fetched.error(), "re-resolving from tag");
  return in.provider.fetch_version(in.url, chosen->tag, name, std::nullopt, in.report.diagnostics);
}

}  // namespace

LockPolicy lock_policy(const ResolveOptions& options, std::string_view name) {
  if (std::holds_alternative<ResolveMode::Frozen>(options.mode.value)) {
    return LockPolicy::frozen;
  }
  if (const auto* upgrade = std::get_if<ResolveMode::Upgrade>(&options.mode.value)) {
    // Naming packages limits the upgrade to them: with only "a" named, "a" is upgraded and "b"
    // keeps the normal policy.
    if (upgrade->names.empty() || upgrade->names.contains(std::string(name))) {
      return LockPolicy::upgrade;
    }
  }
  return LockPolicy::normal;
}

ConstraintSummary summarize_constraints(const std::vector<ConstraintRecord>& constraints) {
  ConstraintSummary summary;
  for (const ConstraintRecord& record : constraints) {
    const VersionConstraint::Value& value = record.constraint.value;
    if (const auto* semver = std::get_if<VersionConstraint::Semver>(&value)) {
      // The requirer is kept beside the requirement so that a conflict message can name who asked
      // for what.
      summary.requirements.push_back(RequirementRecord{record.required_by, semver->requirement});
    } else if (const auto* ref = std::get_if<VersionConstraint::Ref>(&value)) {
      // The first recorded selector is kept; later ones do not replace it.
      if (!summary.selector) {
        summary.selector = ref->selector;
      }
    } else {
      // One such record is enough to set the flag for the whole package, whatever the others say.
      summary.latest = true;
    }
  }
  return summary;
}

bool candidate_filter(const AvailableVersion& available, std::string_view name,
                      const std::vector<RequirementRecord>& requirements, const RejectedCandidates& rejected) {
  return !is_rejected(rejected, std::string(name), available.version) && all_match(requirements, available.version);
}

source::ResolvedRef mark_ref_pinned(source::ResolvedRef ref, std::string_view selector) {
  // Clearing the version makes `verify_constraints` skip the package, and the selector takes the
  // place of the tag.
  ref.version.reset();
  ref.version_tag = std::string(selector);
  return ref;
}

Result<FetchedSource> fetch_locked_version(const std::string& name, std::string_view url,
                                           const SourceProvider& provider, const std::string& commit,
                                           const semver::Version& version, const std::string& version_text,
                                           ResolutionReport& report) {
  KIVO_TRY(FetchedSource fetched, provider.fetch_locked(url, commit, name, report.diagnostics));
  // The commit alone does not tell which version was locked, so version and tag are set from the
  // lock's values.
  fetched.resolved.version = version;
  fetched.resolved.version_tag = version_text;
  return fetched;
}

Result<FetchedSource> select_version(const DependencyRequest& request, const SourceProvider& provider,
                                     const LockedSources* lock, const ResolveOptions& options,
                                     const ConstraintTable& constraints, const RejectedCandidates& rejected,
                                     ResolutionReport& report) {
  // A path source never touches the lock or the constraints, not even in frozen mode, and carries
  // no second value in its result.
  if (const auto* path = std::get_if<DependencySource::Path>(&request.source.value)) {
    KIVO_TRY(source::ResolvedRef located, provider.locate_path(path->path, request.name, report.diagnostics));
    return FetchedSource{std::move(located), std::nullopt};
  }
  const std::string& url = std::get<DependencySource::Url>(request.source.value).url;
  LockPolicy policy = lock_policy(options, request.name);
  // In frozen mode a stale entry fails here, before any constraint is read.
  KIVO_TRY(const lock::LockedSource* entry, usable_lock_entry(request, lock, policy, report));
  auto listed = constraints.find(request.name);
  // A package without recorded constraints gets an empty summary, which lets every version that
  // was not rejected through.
  ConstraintSummary summary = listed == constraints.end() ? ConstraintSummary{} : summarize_constraints(listed->second);
  SelectionInput in{request, url, provider, entry, policy, summary, rejected, report};
  // A selector takes precedence over semver requirements, which `select_ref` does not look at.
  if (summary.selector) {
    return select_ref(in, *summary.selector);
  }
  return select_semver(in);
}

}  // namespace kivo::resolve
