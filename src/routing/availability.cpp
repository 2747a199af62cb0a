/*
 * Judges whether a harness can run the model, with no result as the good answer. The lookup asks
 * in turn whether the harness is installed, whether its own assessment objects and whether the
 * attempt's evidence is strong enough, and the first failure decides the kind reported.
 */
#include "routing/availability.hpp"

#include <algorithm>

#include "routing/assessment.hpp"

namespace kivo::routing {

std::optional<HarnessAvailability> availability_from_assessment(const HarnessAssessment& assessment) {
  if (!assessment.installed) {
    return HarnessAvailability{HarnessAvailability::Kind::NotInstalled, assessment.harness, std::nullopt};
  }
  // Absent `auth` means the login step has not run, which is no objection; only an explicit
  // Unavailable counts.
  bool auth_unavailable =
      assessment.auth && assessment.auth->kind == harness::probe::NativeAuthStatus::Kind::Unavailable;
  // Unset evidence and None are treated alike: either one fails the assessment even when it
  // carries no reason.
  bool has_evidence = assessment.match_evidence && *assessment.match_evidence != MatchEvidence::None;
  if (!assessment.reason && !auth_unavailable && has_evidence) {
    return std::nullopt;
  }
  return HarnessAvailability{HarnessAvailability::Kind::AssessmentFailed, assessment.harness,
                             availability_reason(assessment)};
}

std::optional<HarnessAvailability> lookup_harness_availability(const RouteAttempt& attempt,
                                                               const harness::probe::InstalledHarnesses& installed,
                                                               bool allow_passthrough) {
  if (!installed.contains(attempt.harness)) {
    return HarnessAvailability{HarnessAvailability::Kind::NotInstalled, attempt.harness, std::nullopt};
  }
  auto first = std::find_if(attempt.assessments.begin(), attempt.assessments.end(),
                            [&](const HarnessAssessment& assessment) { return assessment.harness == attempt.harness; });
  // A harness without an assessment is not rejected here; the evidence check below still decides.
  if (first != attempt.assessments.end()) {
    if (std::optional<HarnessAvailability> objection = availability_from_assessment(*first)) {
      return objection;
    }
  }
  if (attempt.match_evidence == MatchEvidence::None ||
      (attempt.match_evidence == MatchEvidence::Passthrough && !allow_passthrough)) {
    return HarnessAvailability{HarnessAvailability::Kind::NoSlugEvidence, attempt.harness, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace kivo::routing
