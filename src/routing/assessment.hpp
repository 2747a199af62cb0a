#pragma once

// Whether one candidate harness can run the requested model here and now.
// Decision logic only: probe results come through a `ProbeView`, login
// states through the caller's `NativeAuthMemo`; nothing fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "routing/ranking.hpp"
#include "routing/route_records.hpp"
#include "types/harness.hpp"

namespace kivo::harness {
class ProbeView;
struct NativeAuthMemo;
}  // namespace kivo::harness

namespace kivo::routing {

// Native-login checks the Claude and Codex logins; listing-only never asks
// and gives them NotApplicable.
enum class LoginMode : std::uint8_t { NativeLogin, ListingOnly };

// The assessment with `auth` absent. `harness` is what `types::parse_harness`
// gives for `name`; `provider_order` is the router's provider list. The
// cheap checks (name, link, exclusion, installation, the native provider
// against the constraint, a blank model) never ask `view`, and Claude and
// Codex never do.
HarnessAssessment assess_harness(const RouteRequest& request, std::string_view name,
                                 std::optional<types::Harness> harness, std::span<const std::string> provider_order,
                                 const harness::ProbeView& view);

// The login step: sets `auth` (and the reason when the login is
// unavailable) on an assessment without a reason and with evidence; others
// stay unchanged. `memo` is asked only in native-login mode.
void complete_assessment(HarnessAssessment& assessment, const harness::ProbeView& view,
                         harness::NativeAuthMemo& memo, LoginMode mode);

// `assess_harness`, then the login step in native-login mode.
HarnessAssessment assess_harness_with_auth(const RouteRequest& request, std::string_view name,
                                           std::optional<types::Harness> harness,
                                           std::span<const std::string> provider_order,
                                           const harness::ProbeView& view, harness::NativeAuthMemo& memo);

// What the router asks of each candidate: its completed assessment.
class RouteAssessor {
 public:
  virtual ~RouteAssessor() = default;
  virtual HarnessAssessment assess(const RouteRequest& request, std::string_view name, types::Harness harness,
                                   std::span<const std::string> provider_order) = 0;

 protected:
  RouteAssessor() = default;
  RouteAssessor(const RouteAssessor&) = default;
  RouteAssessor& operator=(const RouteAssessor&) = default;
};

// Assessment through a `ProbeView`, then the login step. Both modes assess
// alike; they differ only in the login step.
class ProbeAssessor final : public RouteAssessor {
 public:
  // Native-login mode; `memo` is borrowed for the assessor's life.
  ProbeAssessor(const harness::ProbeView& view, harness::NativeAuthMemo& memo);
  // Listing-only mode: no login is checked.
  explicit ProbeAssessor(const harness::ProbeView& view);

  HarnessAssessment assess(const RouteRequest& request, std::string_view name, types::Harness harness,
                           std::span<const std::string> provider_order) override;

 private:
  const harness::ProbeView& m_view;
  harness::NativeAuthMemo* m_memo;  // null in listing-only mode
};

// The rule every report and availability check uses.
AssessmentVerdict assessment_verdict(const HarnessAssessment& assessment);

// The text reports show for an assessment; absent exactly when the verdict
// is eligible. Texts are static.
std::optional<std::string_view> availability_reason(const HarnessAssessment& assessment);

// The passthrough form: installed, evidence passthrough, nothing else.
HarnessAssessment eligible_assessment(std::string_view name);

// The assessment of a ranking of catalog ids (or listed slugs).
HarnessAssessment assess_catalog_match(std::string_view name, RankedCandidates ranked, bool has_constraint);

// The request's explicit provider, trimmed, unless blank or "unknown"; else
// the provider guessed from the model token.
std::optional<std::string> request_provider(const RouteRequest& request);

// `provider` unchanged when it is a known provider; else the native provider
// of a Claude or Codex `harness_name`; else `provider` unchanged.
std::optional<std::string> effective_provider(std::optional<std::string_view> provider,
                                              std::string_view harness_name);

// The canonical name of `settings.default_harness`; an invalid value adds
// its warning to `warnings` and gives none.
std::optional<std::string> validate_default_harness(std::optional<std::string_view> value,
                                                    std::vector<std::string>& warnings);

// An attempt that takes `harness_name` without routing (`SelectionKind::Fixed`).
RouteAttempt fixed_harness_attempt(RouteSource source, std::string harness_name, HarnessAssessment assessment,
                                   std::vector<std::string> diagnostics);

// Whether a "provider/model" catalog key belongs to the native provider of
// `harness_name` (claude: anthropic, codex: openai); every other harness,
// and a key without both parts, gives false.
bool native_catalog_filter(std::string_view harness_name, std::string_view key);

// Whether some slug's `models::normalize_slug` form is `normalized`.
bool contains_normalized(std::span<const std::string> slugs, std::string_view normalized);

}  // namespace kivo::routing
