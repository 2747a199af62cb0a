/*
 * Words the errors and warnings about candidates whose engine requirements are not met. The report
 * picks from the shared table of rejected versions those of one package that its recorded
 * constraints would have allowed, and lists them line by line. A version the constraints rule out
 * anyway is left off, since its engine requirements did not decide the outcome.
 */
#include "resolve/package/candidate_report.hpp"

#include "resolve/requirements/engine_requirements.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace kivo::resolve::package {
namespace {

// No recorded constraints allow every version. A ref fails both tests below, so a single ref among
// the records empties the report.
bool allowed_by_all(const semver::Version& version, const std::vector<ConstraintRecord>* constraints) {
  if (constraints == nullptr) {
    return true;
  }
  return std::all_of(constraints->begin(), constraints->end(), [&](const ConstraintRecord& record) {
    const VersionConstraint::Value& value = record.constraint.value;
    if (const auto* semver = std::get_if<VersionConstraint::Semver>(&value)) {
      return semver::matches(semver->requirement, version);
    }
    return std::holds_alternative<VersionConstraint::Latest>(value);
  });
}

}  // namespace

std::string requirement_text(const std::vector<UnsatisfiedRequirement>& unmet) {
  return fmt::format("{}", fmt::join(requirements::format_requirement(unmet), "; "));
}

std::string candidate_line(const semver::Version& version, const std::vector<UnsatisfiedRequirement>& unmet) {
  return fmt::format("  {}: {}", semver::to_string(version), requirement_text(unmet));
}

std::optional<ResolutionError> no_candidate_report(const std::string& name, const RejectedCandidates& rejected,
                                                   const ConstraintTable& constraints) {
  auto listed = constraints.find(name);
  const std::vector<ConstraintRecord>* recorded = listed == constraints.end() ? nullptr : &listed->second;
  // Holds iterators, not copies, which stay valid because the table is only read here.
  std::vector<RejectedCandidates::const_iterator> entries;
  for (auto it = rejected.begin(); it != rejected.end(); ++it) {
    if (it->first.first == name && allowed_by_all(it->first.second, recorded)) {
      entries.push_back(it);
    }
  }
  // None tells the caller that the engine requirements explain nothing, so that it keeps its
  // original error.
  if (entries.empty()) {
    return std::nullopt;
  }
  // The map holds them oldest first.
  std::vector<std::string> lines;
  // Walked backwards to put the newest first: rejected 1.0.0 and 1.2.0 are printed as 1.2.0, then
  // 1.0.0.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    lines.push_back(candidate_line((*it)->first.second, (*it)->second));
  }
  return ResolutionError::EngineUnsatisfiable{
      name, fmt::format("no compatible candidate remains:\n{}", fmt::join(lines, "\n"))};
}

}  // namespace kivo::resolve::package
