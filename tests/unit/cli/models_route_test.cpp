#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/models_resolve.hpp"
#include "config/targets.hpp"
#include "routing/route_report.hpp"
#include "support/json_text.hpp"

namespace kivo::cli::models {
namespace {

namespace km = kivo::models;
using routing::MatchEvidence;
using AuthKind = harness::probe::NativeAuthStatus::Kind;

routing::RouteAttempt routed(std::string harness, std::optional<MatchEvidence> evidence, std::optional<AuthKind> auth) {
  routing::HarnessAssessment assessment;
  assessment.harness = harness;
  assessment.installed = true;
  assessment.match_evidence = evidence;
  if (auth) {
    assessment.auth = harness::probe::NativeAuthStatus{*auth, ""};
  }
  routing::RouteAttempt attempt;
  attempt.harness = std::move(harness);
  attempt.match_evidence = evidence.value_or(MatchEvidence::None);
  attempt.candidates_tried = {assessment.harness};
  attempt.assessments = {assessment};
  return attempt;
}

TEST(ModelsRoute, RunnablePathFollowsEvidenceAndLogin) {
  struct Case {
    const char* what;
    routing::RouteAttempt decision;
    km::AvailabilityStatus status;
    km::AvailabilitySource source;
    std::size_t paths;
  };
  routing::RouteAttempt unselected = routed("claude", MatchEvidence::Confirmed, AuthKind::Authenticated);
  unselected.harness.clear();
  const std::vector<Case> cases = {
      {"nothing selected", unselected, km::AvailabilityStatus::Unavailable, km::AvailabilitySource::RouteRejected, 0},
      {"passthrough", routed("opencode", MatchEvidence::Passthrough, AuthKind::NotApplicable),
       km::AvailabilityStatus::Unknown, km::AvailabilitySource::RouteUnverified, 0},
      {"no evidence", routed("pi", std::nullopt, std::nullopt), km::AvailabilityStatus::Unavailable,
       km::AvailabilitySource::RouteRejected, 0},
      {"login unavailable", routed("claude", MatchEvidence::Confirmed, AuthKind::Unavailable),
       km::AvailabilityStatus::Unavailable, km::AvailabilitySource::RouteRejected, 0},
      {"login unknown", routed("claude", MatchEvidence::Confirmed, AuthKind::Error), km::AvailabilityStatus::Unknown,
       km::AvailabilitySource::RouteUnverified, 0},
      {"claude logged in", routed("claude", MatchEvidence::Confirmed, AuthKind::Authenticated),
       km::AvailabilityStatus::Runnable, km::AvailabilitySource::HarnessInstalled, 1},
      {"cursor listed", routed("cursor", MatchEvidence::Constrained, AuthKind::ListingOk),
       km::AvailabilityStatus::Runnable, km::AvailabilitySource::CursorProbe, 1},
  };
  for (const Case& c : cases) {
    km::ModelAvailability availability = runnable_path("claude-x", "anthropic", c.decision);
    EXPECT_EQ(availability.status, c.status) << c.what;
    EXPECT_EQ(availability.source, c.source) << c.what;
    EXPECT_EQ(availability.runnable_paths.size(), c.paths) << c.what;
  }
  km::ModelAvailability claude =
      runnable_path("claude-x", "anthropic", routed("claude", MatchEvidence::Confirmed, AuthKind::Authenticated));
  ASSERT_EQ(claude.runnable_paths.size(), 1u);
  EXPECT_EQ(claude.runnable_paths[0], (km::HarnessModel{"claude", "anthropic", "claude-x"}));
}

TEST(ModelsRoute, RouteKeysTurnTheErrorIntoTheExhaustedObject) {
  config::RoutingPreferences preferences;
  routing::RouteAttempt blocked = routed("claude", MatchEvidence::Confirmed, AuthKind::Unavailable);
  routing::RouteTrace trace = resolve_trace("fast", "claude-x", "dependency", blocked, preferences);
  EXPECT_FALSE(trace.selected);
  EXPECT_EQ(trace.outcome, routing::RouteOutcome::Exhausted);

  using jsonio::Value;
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value::object(), "no permitted route for requested model"},
      {Value::object({{"error", Value::string("")}}), ""},
      {Value::object({{"error", Value::string("kept")}}), "kept"},
  };
  for (const auto& [start, message] : cases) {
    Value out = start;
    route_json(out, trace);
    EXPECT_EQ(test::json_member(out, "route"), Value::null());
    EXPECT_EQ(test::json_member(out, "error"),
              Value::object({{"code", Value::string("model_candidates_exhausted")}, {"message", Value::string(message)}}));
  }

  routing::RouteTrace selected =
      resolve_trace("fast", "claude-x", "dependency",
                    routed("claude", MatchEvidence::Confirmed, AuthKind::Authenticated), preferences);
  Value out = Value::object({{"error", Value::string("stays")}});
  route_json(out, selected);
  EXPECT_EQ(test::json_member(out, "error"), Value::string("stays"));
  EXPECT_EQ(test::json_member(test::json_member(out, "route"), "harness"), Value::string("claude"));
}

TEST(ModelsRoute, CandidatesFollowTheProviderAndTheTargets) {
  km::ResolvedModelAlias row;
  row.model_id = "llama-3";
  row.provider = "meta";
  config::RoutingPreferences preferences;
  preferences.enabled_harnesses = std::set<types::Harness>{types::Harness::Codex, types::Harness::Cursor};
  harness::probe::InstalledHarnesses installed = {"opencode"};
  routing::RouteAttempt decision = routed("opencode", MatchEvidence::Passthrough, AuthKind::NotApplicable);
  decision.source = routing::RouteSource::Alias;
  route_candidates(row, decision, installed, preferences);
  EXPECT_EQ(row.harness_candidates, (std::vector<std::string>{"codex", "cursor"}));
  // Lenient: an unverified route still counts, and the alias's own harness
  // was taken.
  EXPECT_EQ(row.harness_source, km::HarnessSource::Explicit);
  EXPECT_EQ(row.harness, "opencode");

  decision.source = routing::RouteSource::ConfigOrder;
  route_candidates(row, decision, installed, preferences);
  EXPECT_EQ(row.harness_source, km::HarnessSource::AutoDetected);
  route_candidates(row, decision, {}, preferences);
  EXPECT_EQ(row.harness_source, km::HarnessSource::Unavailable);
}

TEST(ModelsRoute, SourceLabelAndSpecJson) {
  EXPECT_EQ(source_label("fast", nullptr), "unknown");
  km::AliasSpec pinned{km::AliasSpec::Pinned{"claude-x", std::nullopt}};
  EXPECT_EQ(test::json_text(alias_spec_json(pinned)), R"({"mode":"pinned","model":"claude-x"})");
  km::AliasSpec automatic{km::AliasSpec::AutoResolve{{"claude-*"}, {}, "anthropic"}};
  EXPECT_EQ(test::json_text(alias_spec_json(automatic)),
            R"({"exclude":[],"match":["claude-*"],"mode":"auto-resolve","provider":"anthropic"})");
}

}  // namespace
}  // namespace kivo::cli::models
