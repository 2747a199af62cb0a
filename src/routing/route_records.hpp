#pragma once

// The records that pass between the callers of the router, the router, the
// assessment of one candidate harness and the reports made of them.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/probe_records.hpp"
#include "types/harness.hpp"

namespace kivo::routing {

// Where a candidate harness came from. Values 0 to 6 reach the router only
// as the source of the explicit harness; 7 to 9 are the router's own.
enum class RouteSource : std::uint8_t {
  Cli = 0,
  Overlay = 1,
  OverlayModelPolicy = 2,
  ProfileModelPolicy = 3,
  SettingsModelPolicy = 4,
  Profile = 5,
  Alias = 6,
  ConfigOrder = 7,
  Config = 8,
  Provider = 9,
};

// "cli", "overlay", ..., "config-order", "config", "provider".
std::string_view route_source_label(RouteSource source);

// Every router result is Auto; Fixed is a harness taken without routing.
enum class SelectionKind : std::uint8_t { Auto = 0, Fixed = 1 };

std::string_view selection_kind_label(SelectionKind kind);

// How a model was matched on a harness. An assessment never holds None (it
// leaves the evidence unset); an attempt records unset evidence as None.
enum class MatchEvidence : std::uint8_t { Confirmed = 0, Constrained = 1, Passthrough = 2, None = 3 };

std::string_view match_evidence_label(MatchEvidence evidence);

// Why an assessment rules a harness out; a blocked assessment has one.
enum class ReasonCode : std::uint8_t {
  DisabledTarget,
  ExcludedByCaller,
  NotInstalled,
  ProviderConstraintUnsatisfied,
  NoModelMatch,
  PiIncompatible,
  UnsupportedCandidate,
  NativeAuthUnavailable,
};

// "disabled_target", "excluded_by_caller", "not_installed",
// "provider_constraint_unsatisfied", "no_model_match", "pi_incompatible",
// "unsupported_candidate", "native_auth_unavailable".
std::string_view reason_code_label(ReasonCode reason);

enum class AssessmentVerdict : std::uint8_t { Eligible, Unverified, Blocked };

std::string_view assessment_verdict_label(AssessmentVerdict verdict);

struct ExplicitHarness {
  std::string name;  // as the caller wrote it; the router copies it unchanged
  RouteSource source = RouteSource::Cli;

  bool operator==(const ExplicitHarness&) const = default;
};

// One routing call's question. Texts and lists are borrowed from the caller
// and must outlive the call; the small sets are held by value.
struct RouteRequest {
  // Only these harnesses may be routed to; a present empty set permits none.
  std::optional<std::set<types::Harness>> linked_harnesses;
  std::optional<ExplicitHarness> explicit_harness;
  std::string_view model_token;
  // The names of the installed harness programs; null counts as empty.
  const harness::probe::InstalledHarnesses* installed = nullptr;
  std::vector<types::Harness> excluded_harnesses;
  std::optional<std::string_view> explicit_provider;
  std::optional<std::string_view> provider_constraint;
  // The entries of `settings.provider_order`.
  std::optional<std::span<const std::string>> provider_order;
  // Harness names; absent and present-but-empty route differently.
  std::optional<std::span<const std::string>> harness_order;
  std::optional<std::string_view> default_harness;
  // "provider/model" keys of the cached catalog.
  std::optional<std::span<const std::string>> catalog_model_keys;

  // Exact text membership in `installed`.
  bool is_installed(std::string_view name) const;
  bool is_linked(types::Harness harness) const;
  bool is_excluded(types::Harness harness) const;
};

// One entry of the router's candidate list.
struct HarnessCandidate {
  // The index among the recognised entries of `settings.harness_order`;
  // absent for every other candidate.
  std::optional<std::uint64_t> harness_order_position;
  std::string harness;
  RouteSource source = RouteSource::Provider;

  bool operator==(const HarnessCandidate&) const = default;
};

// What one candidate harness offers for the model.
struct HarnessAssessment {
  std::string harness;  // exactly as the caller gave it
  std::vector<std::string> candidate_slugs;
  std::vector<std::string> filtered_slugs;  // those that satisfy the provider constraint
  std::optional<std::string> chosen_slug;
  std::optional<std::string> chosen_model;  // the model text handed to the harness
  // Absent until the login step has run.
  std::optional<harness::probe::NativeAuthStatus> auth;
  // Absent means no objection.
  std::optional<ReasonCode> reason;
  bool installed = false;
  // Absent means unset.
  std::optional<MatchEvidence> match_evidence;

  bool operator==(const HarnessAssessment&) const = default;
};

// The router's answer for one model, owned by the caller.
struct RouteAttempt {
  // Without a selection: ConfigOrder when the request has a harness order
  // (even an empty one), else Provider.
  RouteSource source = RouteSource::Provider;
  SelectionKind selection_kind = SelectionKind::Auto;
  bool selected_by_preference = false;
  MatchEvidence match_evidence = MatchEvidence::None;
  std::string harness;  // empty without a selection
  std::optional<std::uint64_t> harness_order_position;
  std::vector<std::string> candidates_tried;
  std::vector<HarnessAssessment> assessments;  // one per entry of `candidates_tried`
  std::vector<std::string> diagnostics;        // warnings in the order they arose

  bool operator==(const RouteAttempt&) const = default;
};

}  // namespace kivo::routing
