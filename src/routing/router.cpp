/*
 * Walks a list of candidate harnesses in priority order and records the whole walk in one attempt
 * record. Settings are cleaned first, so their diagnostics come before the one that explains a
 * failed search. The candidates are then gathered with repeats, thinned by the permission filter
 * and given one by one to the assessor. An eligible or preferred candidate ends the walk at once,
 * while an unverified one is only remembered until the list runs out.
 */
#include "routing/router.hpp"

#include "routing/assessment.hpp"
#include "routing/candidate_filters.hpp"
#include "routing/route_request.hpp"

namespace kivo::routing {
namespace {

// The order of the final candidates, which differs from the built-in
// harness order: opencode before cursor.
constexpr types::Harness k_remaining_order[] = {types::Harness::Claude, types::Harness::Codex, types::Harness::Pi,
                                                types::Harness::Opencode, types::Harness::Cursor};

// Only entries of the configured harness order pass a position; candidates from other sources
// leave it unset.
HarnessCandidate router_candidate(std::string name, RouteSource source,
                                  std::optional<std::uint64_t> position = std::nullopt) {
  return HarnessCandidate{position, std::move(name), source};
}

// Repeats are left in for the filter in route_model. With no explicit harness, an order of codex
// and a fallback of pi, the list is codex, pi, claude, codex, pi, opencode, cursor.
std::vector<HarnessCandidate> candidate_list(const RouteRequest& request, const std::optional<std::string>& fallback,
                                             std::vector<std::string>& diagnostics) {
  std::vector<HarnessCandidate> candidates;
  if (request.explicit_harness) {
    candidates.push_back(router_candidate(request.explicit_harness->name, request.explicit_harness->source));
  }
  if (request.harness_order) {
    HarnessOrderNames order = parse_harness_order(*request.harness_order);
    diagnostics.insert(diagnostics.end(), order.warnings.begin(), order.warnings.end());
    // Also true when the setting holds nothing but unrecognised entries. The built-in default
    // order is not used in that case; the fallback and the remaining harnesses below take over.
    if (order.names.empty()) {
      diagnostics.emplace_back(
          "settings.harness_order has no candidates; trying default and remaining permitted harnesses");
    }
    for (std::uint64_t i = 0; i < order.names.size(); ++i) {
      candidates.push_back(router_candidate(std::move(order.names[i]), RouteSource::ConfigOrder, i));
    }
  } else {
    for (types::Harness harness : types::DEFAULT_HARNESS_ORDER) {
      candidates.push_back(router_candidate(std::string(types::descriptor(harness).name), RouteSource::Provider));
    }
  }
  if (fallback) {
    candidates.push_back(router_candidate(*fallback, RouteSource::Config));
  }
  for (types::Harness harness : k_remaining_order) {
    candidates.push_back(router_candidate(std::string(types::descriptor(harness).name), RouteSource::Provider));
  }
  return candidates;
}

// Lets an explicit harness that did not come from the command line win without being eligible:
// with confirmed or constrained evidence, an unverified verdict is enough. A blocked verdict or a
// failed listing rules this out. A command-line harness gets no such shortcut and must be
// eligible, or be the held candidate.
bool preferred_selection(const RouteRequest& request, const HarnessCandidate& candidate,
                         const HarnessAssessment& assessment, AssessmentVerdict verdict) {
  if (!request.explicit_harness || request.explicit_harness->source == RouteSource::Cli ||
      candidate.harness != request.explicit_harness->name) {
    return false;
  }
  bool matched = assessment.match_evidence == MatchEvidence::Confirmed ||
                 assessment.match_evidence == MatchEvidence::Constrained;
  bool listing_failed =
      assessment.auth && assessment.auth->kind == harness::probe::NativeAuthStatus::Kind::ListingFailed;
  return matched && verdict != AssessmentVerdict::Blocked && !listing_failed;
}

void select(RouteAttempt& attempt, HarnessCandidate candidate, std::optional<MatchEvidence> evidence,
            bool by_preference) {
  attempt.source = candidate.source;
  attempt.selected_by_preference = by_preference;
  attempt.match_evidence = evidence.value_or(MatchEvidence::None);
  attempt.harness = std::move(candidate.harness);
  attempt.harness_order_position = candidate.harness_order_position;
}

}  // namespace

RouteAttempt route_model(const RouteRequest& request, RouteAssessor& assessor) {
  RouteAttempt attempt;
  // Set up front so that an attempt that selects nothing still tells which kind of order was used;
  // a selection overwrites it.
  attempt.source = request.harness_order ? RouteSource::ConfigOrder : RouteSource::Provider;

  std::vector<std::string> provider_list;
  if (request.provider_order) {
    for (const std::string& entry : *request.provider_order) {
      if (std::optional<std::string> cleaned = check_provider_order_entry(attempt.diagnostics, entry)) {
        provider_list.push_back(std::move(*cleaned));
      }
    }
  }

  std::optional<std::string> fallback = validate_default_harness(request.default_harness, attempt.diagnostics);
  if (fallback) {
    // The dereference relies on validate_default_harness returning only names that parse_harness
    // accepts.
    types::Harness harness = *types::parse_harness(*fallback);
    // Only a diagnostic is added here. The fallback still enters the candidate list, and dropping
    // it is left to the permission filter.
    if (!request.is_linked(harness) || request.is_excluded(harness)) {
      attempt.diagnostics.emplace_back(
          "settings.default_harness is excluded by known linked harness constraints; ignoring fallback");
    }
  }

  std::vector<HarnessCandidate> candidates = candidate_list(request, fallback, attempt.diagnostics);
  std::set<std::string, std::less<>> seen;
  // The loop below dereferences parse_harness without a check, so the names left after this call
  // must all be recognised ones.
  permitted_harness_names(candidates, request, seen);

  // The first unverified candidate, selected when no other is.
  std::optional<std::pair<HarnessCandidate, std::optional<MatchEvidence>>> held;
  for (HarnessCandidate& candidate : candidates) {
    types::Harness harness = *types::parse_harness(candidate.harness);
    HarnessAssessment assessment = assessor.assess(request, candidate.harness, harness, provider_list);
    AssessmentVerdict verdict = assessment_verdict(assessment);
    // The evidence and the preference are worked out before the assessment is moved into the
    // attempt, after which it must not be read.
    std::optional<MatchEvidence> evidence = assessment.match_evidence;
    bool by_preference = preferred_selection(request, candidate, assessment, verdict);
    // Both lists grow together before any return, so they stay parallel and include the candidate
    // that ends the walk.
    attempt.candidates_tried.push_back(candidate.harness);
    attempt.assessments.push_back(std::move(assessment));
    if (by_preference || verdict == AssessmentVerdict::Eligible) {
      select(attempt, std::move(candidate), evidence, by_preference);
      return attempt;
    }
    // With codex unverified and pi eligible after it, pi wins; if both are unverified, codex wins
    // because only the first is held.
    if (verdict == AssessmentVerdict::Unverified && !held) {
      held.emplace(candidate, evidence);
    }
  }
  if (held) {
    select(attempt, std::move(held->first), held->second, false);
    return attempt;
  }
  attempt.diagnostics.emplace_back(request.linked_harnesses || !request.excluded_harnesses.empty()
                                       ? "known linked harness constraints left no linked harness eligible for "
                                         "this model after routing assessments"
                                       : "no fallback harness is available after routing assessments");
  return attempt;
}

}  // namespace kivo::routing
