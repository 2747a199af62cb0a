/*
 * Judges one harness for one request by passing it through gates, then a matcher chosen by
 * harness, then a login step. The matchers turn catalog ids or probe results into either a
 * blocking reason or match evidence, and leave `auth` unset. The login step has to come after
 * matching, because it acts only on an assessment that has evidence and no reason. The verdict and
 * the report text are both derived from the finished record and test the same fields, so a change
 * to one needs the matching change in the other.
 */
#include "routing/assessment.hpp"

#include <algorithm>

#include "config/targets.hpp"
#include "harness/host.hpp"
#include "harness/probe_view.hpp"
#include "models/alias_resolution.hpp"
#include "models/cursor_slug.hpp"
#include "models/names.hpp"
#include "text/unicode.hpp"

namespace kivo::routing {
namespace {

using AuthKind = harness::probe::NativeAuthStatus::Kind;

// Carries a reason and sets no evidence, so `login_step` skips it and `assessment_verdict` gives
// Blocked whatever `installed` says.
HarnessAssessment blocked_assessment(std::string_view name, ReasonCode reason, bool installed) {
  HarnessAssessment assessment;
  assessment.harness = std::string(name);
  assessment.reason = reason;
  assessment.installed = installed;
  return assessment;
}

// Evidence without a reason is what lets `login_step` go on to fill in `auth`, and that includes
// Passthrough evidence.
HarnessAssessment unobjected(std::string_view name, MatchEvidence evidence) {
  HarnessAssessment assessment;
  assessment.harness = std::string(name);
  assessment.installed = true;
  assessment.match_evidence = evidence;
  return assessment;
}

MatchEvidence matched_evidence(bool has_constraint) {
  return has_constraint ? MatchEvidence::Constrained : MatchEvidence::Confirmed;
}

bool is_native_key(std::string_view native_provider, std::string_view key) {
  std::optional<models::ProviderPrefix> split = models::split_provider_prefix(key);
  return split && models::provider_eq(split->provider, native_provider);
}

// Claude and Codex: the catalog's ids of the native provider when the
// request carries any, else the provider the model is believed to be of.
HarnessAssessment assess_native(const RouteRequest& request, std::string_view name, std::string_view native_provider,
                                std::span<const std::string> provider_order) {
  // Only ids of the native provider are kept, so ids of other providers are never ranked. A
  // catalog holding nothing but other providers' ids ends up here like no catalog at all, and the
  // provider check further down decides.
  std::vector<std::string> keys;
  if (request.catalog_model_keys) {
    for (const std::string& key : *request.catalog_model_keys) {
      if (is_native_key(native_provider, key)) {
        keys.push_back(key);
      }
    }
  }
  bool has_constraint = request.provider_constraint.has_value();
  std::optional<std::string> provider = request_provider(request);
  // Once the catalog has native ids the ranking is final: if it chooses none, the harness is
  // blocked and the believed provider is not used as a fallback.
  if (!keys.empty()) {
    return assess_catalog_match(
        name, rank_catalog_candidates(request.model_token, request.provider_constraint, provider, provider_order, keys),
        has_constraint);
  }
  // With no native ids to rank, a matching provider is enough. The model token is passed on as
  // requested, and no slug is recorded because none was matched.
  if (provider && models::provider_eq(*provider, native_provider)) {
    HarnessAssessment assessment = unobjected(name, matched_evidence(has_constraint));
    assessment.chosen_model = std::string(request.model_token);
    return assessment;
  }
  return blocked_assessment(name, ReasonCode::NoModelMatch, true);
}

HarnessAssessment assess_pi(const RouteRequest& request, std::string_view name,
                            std::span<const std::string> provider_order, const harness::ProbeView& view) {
  std::optional<harness::probe::PiProbeResult> result = view.pi_result();
  // Having no probe result is not evidence against the harness, so it stays a passthrough
  // candidate and can end as Unverified instead of Blocked.
  if (!result) {
    return eligible_assessment(name);
  }
  // Tested before `model_probe_success`, so an incompatible result blocks even when its model
  // listing also failed.
  if (!result->compatible) {
    return blocked_assessment(name, ReasonCode::PiIncompatible, true);
  }
  if (!result->model_probe_success) {
    return eligible_assessment(name);
  }
  // The explicit provider goes to the ranking as given. Unlike `assess_native`, no provider
  // guessed from the model token takes part.
  return assess_catalog_match(name,
                              rank_pi_candidates(request.model_token, request.provider_constraint,
                                                 request.explicit_provider, provider_order, result->model_slugs),
                              request.provider_constraint.has_value());
}

HarnessAssessment assess_opencode(const RouteRequest& request, std::string_view name,
                                  std::span<const std::string> provider_order, const harness::ProbeView& view) {
  std::optional<harness::probe::OpenCodeProbeResult> result = view.opencode_result();
  // A missing result and a failed model probe are treated alike: the model list is unknown, so the
  // model can be neither confirmed nor ruled out.
  if (!result || !result->model_probe_success) {
    return eligible_assessment(name);
  }
  return assess_catalog_match(name,
                              rank_opencode_candidates(request.model_token, request.provider_constraint,
                                                       request.explicit_provider, provider_order, result->model_slugs),
                              request.provider_constraint.has_value());
}

// Cursor slugs carry no provider, so the constraint plays no part in the
// matches; only the literal constraint "cursor" vouches for an unlisted model.
HarnessAssessment assess_cursor(const RouteRequest& request, std::string_view name, const harness::ProbeView& view) {
  std::optional<harness::probe::CursorProbeResult> result = view.cursor_result();
  // An empty slug list also counts as unknown here. Without this test every model would go on to
  // the matching below and find nothing to match.
  if (!result || !result->model_probe_success || result->slugs.empty()) {
    return eligible_assessment(name);
  }
  std::string token(request.model_token);
  std::vector<std::string> matches;
  // When the token equals a listed slug after normalization, it becomes the sole match in the
  // request's spelling, and the wider filter is not run.
  if (contains_normalized(result->slugs, models::normalize_slug(token))) {
    matches.push_back(token);
  } else {
    matches = models::filter_matching_slugs(token, result->slugs);
  }
  if (!matches.empty()) {
    HarnessAssessment assessment = unobjected(name, MatchEvidence::Confirmed);
    // The first list is copied and the second takes the vector by move, so the order matters; the
    // token below is handled the same way. The chosen slug is the requested token even when the
    // filter found differently spelled slugs.
    assessment.candidate_slugs = matches;
    assessment.filtered_slugs = std::move(matches);
    assessment.chosen_slug = token;
    assessment.chosen_model = std::move(token);
    return assessment;
  }
  const std::optional<std::string_view>& constraint = request.provider_constraint;
  // Compared in lower case, so "Cursor" passes too. The result names no slug or model, since
  // nothing in the listing matched.
  if (constraint && text::ascii_lower(*constraint) == "cursor") {
    return unobjected(name, MatchEvidence::Constrained);
  }
  return blocked_assessment(name, ReasonCode::NoModelMatch, true);
}

// `memo` null: listing-only mode.
void login_step(HarnessAssessment& assessment, const harness::ProbeView& view, harness::NativeAuthMemo* memo) {
  if (!assessment.match_evidence || assessment.reason) {
    return;
  }
  // This default status is stored even if no branch below changes it, as with an unusable listing
  // or a native provider without a memo. `auth` is therefore present after every login step that
  // gets past the guard.
  harness::probe::NativeAuthStatus status;
  if (std::optional<types::Harness> harness = types::parse_harness(assessment.harness)) {
    const types::HarnessDescriptor& descriptor = types::descriptor(*harness);
    // The native login takes precedence: with a null memo the status stays at its default, and the
    // listing is not consulted instead.
    if (descriptor.native_provider) {
      if (memo != nullptr) {
        status = harness::host::native_auth_status(*memo, assessment.harness);
      }
    } else if (descriptor.login_from_listing) {
      harness::ListingState listing = view.listing_state(*harness);
      if (listing.listing_usable) {
        // A usable listing whose latest attempt failed gives ListingFailed. That sets no reason,
        // so with confirmed evidence the verdict is Unverified, not Blocked.
        status.kind = listing.latest_attempt_ok ? AuthKind::ListingOk : AuthKind::ListingFailed;
      }
    }
  }
  // Only Unavailable turns into a blocking reason. The kind is read here, before the status is
  // moved into the assessment.
  if (status.kind == AuthKind::Unavailable) {
    assessment.reason = ReasonCode::NativeAuthUnavailable;
  }
  assessment.auth = std::move(status);
}

// An absent `auth` matches no kind, so callers need not test for it first.
bool auth_is(const HarnessAssessment& assessment, AuthKind kind) {
  return assessment.auth && assessment.auth->kind == kind;
}

}  // namespace

// The first gate that fails supplies the reason, so the order decides what is reported: a harness
// that is both unlinked and not installed gives DisabledTarget. The gates also protect later
// steps, since `harness` is dereferenced only after it is known to hold a value.
HarnessAssessment assess_harness(const RouteRequest& request, std::string_view name,
                                 std::optional<types::Harness> harness, std::span<const std::string> provider_order,
                                 const harness::ProbeView& view) {
  // Looked up before the gates so that the link and exclusion rejections still report the real
  // installation state.
  bool member = request.is_installed(name);
  if (!harness || !request.is_linked(*harness)) {
    return blocked_assessment(name, ReasonCode::DisabledTarget, member);
  }
  if (request.is_excluded(*harness)) {
    return blocked_assessment(name, ReasonCode::ExcludedByCaller, member);
  }
  if (!member) {
    return blocked_assessment(name, ReasonCode::NotInstalled, false);
  }
  const std::optional<std::string_view>& native_provider = types::descriptor(*harness).native_provider;
  // Applies only to harnesses with a native provider. For Pi and Opencode the constraint is handed
  // to the ranking instead.
  if (native_provider && request.provider_constraint &&
      !models::provider_eq(*request.provider_constraint, *native_provider)) {
    return blocked_assessment(name, ReasonCode::ProviderConstraintUnsatisfied, true);
  }
  // With no model to match, a native harness counts as Confirmed and can become Eligible after
  // login. Any other gets Passthrough, which stays Unverified even when its listing is fine.
  if (text::trim_white_space(request.model_token).empty()) {
    return unobjected(name, native_provider ? MatchEvidence::Confirmed : MatchEvidence::Passthrough);
  }
  switch (*harness) {
    case types::Harness::Claude:
    case types::Harness::Codex:
      if (native_provider) {
        return assess_native(request, name, *native_provider, provider_order);
      }
      break;
    case types::Harness::Pi:
      return assess_pi(request, name, provider_order, view);
    case types::Harness::Opencode:
      return assess_opencode(request, name, provider_order, view);
    case types::Harness::Cursor:
      return assess_cursor(request, name, view);
  }
  // Reached when no case returned, such as Claude or Codex without a native provider in the
  // descriptor.
  return blocked_assessment(name, ReasonCode::UnsupportedCandidate, true);
}

void complete_assessment(HarnessAssessment& assessment, const harness::ProbeView& view,
                         harness::NativeAuthMemo& memo, LoginMode mode) {
  // The mode is expressed purely as a null or non-null memo, which is the only thing `login_step`
  // looks at.
  login_step(assessment, view, mode == LoginMode::NativeLogin ? &memo : nullptr);
}

HarnessAssessment assess_harness_with_auth(const RouteRequest& request, std::string_view name,
                                           std::optional<types::Harness> harness,
                                           std::span<const std::string> provider_order,
                                           const harness::ProbeView& view, harness::NativeAuthMemo& memo) {
  HarnessAssessment assessment = assess_harness(request, name, harness, provider_order, view);
  login_step(assessment, view, &memo);
  return assessment;
}

// The view is kept by reference as well, so it must outlive the assessor just as the memo must.
ProbeAssessor::ProbeAssessor(const harness::ProbeView& view, harness::NativeAuthMemo& memo)
    : m_view(view), m_memo(&memo) {}

ProbeAssessor::ProbeAssessor(const harness::ProbeView& view) : m_view(view), m_memo(nullptr) {}

HarnessAssessment ProbeAssessor::assess(const RouteRequest& request, std::string_view name, types::Harness harness,
                                        std::span<const std::string> provider_order) {
  // The harness arrives as a plain value, so the test for an unknown name cannot fail here;
  // DisabledTarget then means the harness is not linked.
  HarnessAssessment assessment = assess_harness(request, name, harness, provider_order, m_view);
  login_step(assessment, m_view, m_memo);
  return assessment;
}

AssessmentVerdict assessment_verdict(const HarnessAssessment& assessment) {
  if (!assessment.installed || assessment.reason || auth_is(assessment, AuthKind::Unavailable) ||
      !assessment.match_evidence || *assessment.match_evidence == MatchEvidence::None) {
    return AssessmentVerdict::Blocked;
  }
  // Tested before the login state, so a good login cannot lift unproven model support: Passthrough
  // with ListingOk is Unverified, while Confirmed with ListingOk is Eligible.
  if (*assessment.match_evidence == MatchEvidence::Passthrough) {
    return AssessmentVerdict::Unverified;
  }
  if (auth_is(assessment, AuthKind::Authenticated) || auth_is(assessment, AuthKind::ListingOk)) {
    return AssessmentVerdict::Eligible;
  }
  return AssessmentVerdict::Unverified;
}

// The tests run from blocking causes to login doubts, and the first hit gives the text. A new case
// must keep the result absent only where `assessment_verdict` gives Eligible.
std::optional<std::string_view> availability_reason(const HarnessAssessment& assessment) {
  if (assessment.reason) {
    if (*assessment.reason == ReasonCode::PiIncompatible || *assessment.reason == ReasonCode::UnsupportedCandidate) {
      return "incompatible_harness";
    }
    return reason_code_label(*assessment.reason);
  }
  if (!assessment.installed) {
    return "not_installed";
  }
  if (auth_is(assessment, AuthKind::Unavailable)) {
    return "native_auth_unavailable";
  }
  // Comparing the optional directly is fine when it is empty: it equals no value, and the next
  // test catches it.
  if (assessment.match_evidence == MatchEvidence::Passthrough) {
    return "support_unknown";
  }
  if (!assessment.match_evidence || *assessment.match_evidence == MatchEvidence::None) {
    return "no_model_match";
  }
  if (!assessment.auth) {
    return "auth_unchecked";
  }
  switch (assessment.auth->kind) {
    case AuthKind::Authenticated:
    case AuthKind::ListingOk:
      return std::nullopt;
    case AuthKind::ListingFailed:
      return "auth_listing_failed";
    case AuthKind::Error:
      return "auth_unknown";
    case AuthKind::NotApplicable:
    // Already answered above; listed so that the switch names the kind explicitly.
    case AuthKind::Unavailable:
      break;
  }
  return "auth_unchecked";
}

HarnessAssessment eligible_assessment(std::string_view name) { return unobjected(name, MatchEvidence::Passthrough); }

HarnessAssessment assess_catalog_match(std::string_view name, RankedCandidates ranked, bool has_constraint) {
  HarnessAssessment assessment;
  assessment.harness = std::string(name);
  assessment.installed = true;
  if (ranked.chosen) {
    // The model is split off before `ranked.chosen` is moved away. A chosen "openai/m" gives model
    // "m" and keeps the full id as slug; a slug that does not split leaves `chosen_model` unset.
    if (std::optional<models::ProviderPrefix> split = models::split_provider_prefix(*ranked.chosen)) {
      assessment.chosen_model = std::string(split->model);
    }
    assessment.chosen_slug = std::move(ranked.chosen);
    assessment.match_evidence = matched_evidence(has_constraint);
  } else {
    // Candidates without a choice are put down to the provider constraint, and no candidates at
    // all to the model. The emptiness test must come before the list is moved below.
    assessment.reason =
        ranked.candidate_slugs.empty() ? ReasonCode::NoModelMatch : ReasonCode::ProviderConstraintUnsatisfied;
  }
  assessment.candidate_slugs = std::move(ranked.candidate_slugs);
  assessment.filtered_slugs = std::move(ranked.filtered_slugs);
  return assessment;
}

std::optional<std::string> request_provider(const RouteRequest& request) {
  if (request.explicit_provider && models::is_known_provider(*request.explicit_provider)) {
    return std::string(text::trim_white_space(*request.explicit_provider));
  }
  return models::guess_provider(request.model_token);
}

std::optional<std::string> effective_provider(std::optional<std::string_view> provider,
                                              std::string_view harness_name) {
  // A known provider wins over the harness. "unknown" with the claude harness becomes "anthropic",
  // but with cursor, which has no native provider, it comes back as "unknown".
  if (provider && models::is_known_provider(*provider)) {
    return std::string(*provider);
  }
  if (std::optional<types::Harness> harness = types::parse_harness(harness_name)) {
    if (const std::optional<std::string_view>& native = types::descriptor(*harness).native_provider) {
      return std::string(*native);
    }
  }
  if (provider) {
    return std::string(*provider);
  }
  return std::nullopt;
}

std::optional<std::string> validate_default_harness(std::optional<std::string_view> value,
                                                    std::vector<std::string>& warnings) {
  // An unset value is normal and adds no warning.
  if (!value) {
    return std::nullopt;
  }
  if (std::optional<types::Harness> harness = types::parse_harness(*value)) {
    return std::string(types::descriptor(*harness).name);
  }
  warnings.push_back(config::invalid_default_harness_warning(*value));
  return std::nullopt;
}

RouteAttempt fixed_harness_attempt(RouteSource source, std::string harness_name, HarnessAssessment assessment,
                                   std::vector<std::string> diagnostics) {
  RouteAttempt attempt;
  attempt.source = source;
  attempt.selection_kind = SelectionKind::Fixed;
  // Read before the assessment is moved into the list below. A blocked assessment has no evidence
  // and is recorded as None; the attempt still names the harness, as the verdict is not consulted.
  attempt.match_evidence = assessment.match_evidence.value_or(MatchEvidence::None);
  // Copied here because the next line moves the name away.
  attempt.candidates_tried.push_back(harness_name);
  attempt.harness = std::move(harness_name);
  attempt.assessments.push_back(std::move(assessment));
  attempt.diagnostics = std::move(diagnostics);
  return attempt;
}

bool native_catalog_filter(std::string_view harness_name, std::string_view key) {
  std::optional<types::Harness> harness = types::parse_harness(harness_name);
  if (!harness) {
    return false;
  }
  const std::optional<std::string_view>& native_provider = types::descriptor(*harness).native_provider;
  return native_provider && is_native_key(*native_provider, key);
}

// Only the listed slugs are normalized here, so the caller must pass an already normalized form; a
// raw token could miss its own slug. An empty list gives false.
bool contains_normalized(std::span<const std::string> slugs, std::string_view normalized) {
  return std::any_of(slugs.begin(), slugs.end(),
                     [&](const std::string& slug) { return models::normalize_slug(slug) == normalized; });
}

}  // namespace kivo::routing
