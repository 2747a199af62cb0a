/*
 * Gives the routing enums their report texts and answers the request's membership questions. The
 * labels are views of string literals, so they stay valid for the whole run and callers copy them
 * only to own a string. The membership tests read the request without changing it, and each has
 * its own rule for a missing or empty collection.
 */
#include "routing/route_records.hpp"

#include <algorithm>

namespace kivo::routing {

std::string_view route_source_label(RouteSource source) {
  switch (source) {
    case RouteSource::Cli:
      return "cli";
    case RouteSource::Overlay:
      return "overlay";
    case RouteSource::OverlayModelPolicy:
      return "overlay-model-policy";
    case RouteSource::ProfileModelPolicy:
      return "profile-model-policy";
    case RouteSource::SettingsModelPolicy:
      return "settings-model-policy";
    case RouteSource::Profile:
      return "profile";
    case RouteSource::Alias:
      return "alias";
    case RouteSource::ConfigOrder:
      return "config-order";
    case RouteSource::Config:
      return "config";
    // The last enumerator leaves the switch for the shared return, so a value outside the enum
    // also gets a text. Having no default case lets a compiler warn when a new enumerator is not
    // handled.
    case RouteSource::Provider:
      break;
  }
  return "provider";
}

std::string_view selection_kind_label(SelectionKind kind) { return kind == SelectionKind::Fixed ? "fixed" : "auto"; }

std::string_view match_evidence_label(MatchEvidence evidence) {
  switch (evidence) {
    case MatchEvidence::Confirmed:
      return "confirmed";
    case MatchEvidence::Constrained:
      return "constrained";
    case MatchEvidence::Passthrough:
      return "passthrough";
    // `unrouted_model_attempt` writes the same "none" as a literal, so the two have to change
    // together.
    case MatchEvidence::None:
      break;
  }
  return "none";
}

std::string_view reason_code_label(ReasonCode reason) {
  switch (reason) {
    case ReasonCode::DisabledTarget:
      return "disabled_target";
    case ReasonCode::ExcludedByCaller:
      return "excluded_by_caller";
    case ReasonCode::NotInstalled:
      return "not_installed";
    case ReasonCode::ProviderConstraintUnsatisfied:
      return "provider_constraint_unsatisfied";
    case ReasonCode::NoModelMatch:
      return "no_model_match";
    case ReasonCode::PiIncompatible:
      return "pi_incompatible";
    case ReasonCode::UnsupportedCandidate:
      return "unsupported_candidate";
    case ReasonCode::NativeAuthUnavailable:
      break;
  }
  return "native_auth_unavailable";
}

std::string_view assessment_verdict_label(AssessmentVerdict verdict) {
  switch (verdict) {
    case AssessmentVerdict::Eligible:
      return "eligible";
    case AssessmentVerdict::Unverified:
      return "unverified";
    // `complete_route_trace` compares rows with the text "blocked"; changing this label alone
    // would let blocked rows be selected.
    case AssessmentVerdict::Blocked:
      break;
  }
  return "blocked";
}

bool RouteRequest::is_installed(std::string_view name) const {
  // The null test has to come first, since a request may carry no installed set at all.
  return installed != nullptr && installed->find(name) != installed->end();
}

bool RouteRequest::is_linked(types::Harness harness) const {
  // An absent set permits each harness, while a present empty one permits none.
  return !linked_harnesses || linked_harnesses->contains(harness);
}

bool RouteRequest::is_excluded(types::Harness harness) const {
  return std::find(excluded_harnesses.begin(), excluded_harnesses.end(), harness) != excluded_harnesses.end();
}

}  // namespace kivo::routing
