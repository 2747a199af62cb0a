/*
 * Follows a route request from settings to a verdict on availability. Settings become routing
 * preferences, build_route_request normalises these into data that owns its values, and
 * route_request_input turns the data into the request that route_model reads. The request refers
 * to the caller's installed set and catalog keys, so those have to outlive it. The last tests take
 * the assessments and attempts that routing yields and check when a harness is reported as
 * unavailable, and why.
 */
#include "routing/route_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/targets.hpp"
#include "routing/assessment.hpp"
#include "routing/availability.hpp"
#include "routing/router.hpp"

namespace kivo::routing::route_request_test {
namespace {

using harness::probe::InstalledHarnesses;
using harness::probe::NativeAuthStatus;
using types::Harness;
using Texts = std::vector<std::string>;
using Kind = HarnessAvailability::Kind;

TEST(RouteRequestTest, HarnessOrderEntriesAndProviderEntries) {
  // Entries are stripped of blanks and lower-cased but not made unique, so "Codex" and " codex "
  // both stay. The unknown "gemini" is left out and costs one warning.
  HarnessOrderNames order = parse_harness_order(Texts{"Codex", "gemini", " codex "});
  EXPECT_EQ(order.names, (Texts{"codex", "codex"}));
  EXPECT_EQ(order.warnings, (Texts{"settings.harness_order contains unrecognized harness `gemini`; skipping (valid: "
                                   "claude, codex, pi, cursor, opencode)"}));
  EXPECT_TRUE(parse_harness_order({}).names.empty());

  struct Case {
    const char* entry;
    // No value means the entry is dropped, which happens to blank entries without a warning.
    std::optional<std::string> expected;
    // Unlike an unknown harness, an unknown provider is kept as well as warned about, as "xai"
    // shows.
    bool warned;
  };
  const Case cases[] = {
      {"  OpenAI ", "openai", false}, {"", std::nullopt, false},        {"   ", std::nullopt, false},
      {"xai", "xai", true},           {"Anthropic-Claude", "anthropic-claude", false},
  };
  for (const Case& c : cases) {
    Texts warnings;
    EXPECT_EQ(check_provider_order_entry(warnings, c.entry), c.expected) << c.entry;
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.entry;
  }
  Texts warnings;
  EXPECT_EQ(check_provider_order_entry(warnings, " XAI "), "xai");
  // The warning quotes the entry exactly as written, blanks and capitals included, although the
  // returned value is cleaned up.
  EXPECT_EQ(warnings, (Texts{"settings.provider_order contains unknown provider ` XAI `; keeping it for "
                             "forward-compat routing preferences"}));
}

TEST(RouteRequestTest, BuiltFromThePreferences) {
  const InstalledHarnesses installed = {"pi"};
  const Texts keys = {"openai/gpt-5"};
  config::Settings settings;
  // Both "claude" and ".pi" name a harness and are linked; "docs" names none and is ignored.
  settings.targets = Texts{"claude", ".pi", "docs"};
  settings.default_harness = "  Cursor ";
  settings.provider_order = Texts{" OpenAI ", ""};
  // The unknown "zed" is skipped and "CLAUDE" lower-cased, which leaves pi, claude. The unknown
  // first entry must not shift the positions checked at the end.
  settings.harness_order = Texts{"zed", "pi", "CLAUDE"};
  config::RoutingPreferences preferences = config::routing_preferences(settings);

  // Callers reach the builders under the models names as well.
  models::RouteRequestData data =
      models::build_route_request("gpt-5", "openai", std::nullopt, installed, keys, preferences);
  EXPECT_EQ(data.linked_harnesses, (std::set<Harness>{Harness::Claude, Harness::Pi}));
  EXPECT_EQ(data.provider_order, (Texts{"openai"}));
  EXPECT_EQ(data.harness_order, (Texts{"pi", "claude"}));
  EXPECT_EQ(data.default_harness, "cursor");

  RouteRequest request = models::route_request_input(data);
  EXPECT_EQ(request.linked_harnesses, data.linked_harnesses);
  EXPECT_EQ(request.explicit_harness, std::nullopt);
  EXPECT_TRUE(request.excluded_harnesses.empty());
  EXPECT_EQ(request.model_token, "gpt-5");
  // Comparing addresses shows that the request points at the caller's set and holds no copy. The
  // check on the catalog keys below does the same for their storage.
  EXPECT_EQ(request.installed, &installed);
  EXPECT_EQ(request.explicit_provider, "openai");
  EXPECT_EQ(request.provider_constraint, std::nullopt);
  // These are dereferenced below, so a missing value has to end the test here.
  ASSERT_TRUE(request.provider_order && request.harness_order && request.catalog_model_keys);
  EXPECT_EQ(Texts(request.provider_order->begin(), request.provider_order->end()), (Texts{"openai"}));
  EXPECT_EQ(Texts(request.harness_order->begin(), request.harness_order->end()), (Texts{"pi", "claude"}));
  EXPECT_EQ(request.default_harness, "cursor");
  EXPECT_EQ(request.catalog_model_keys->data(), keys.data());

  // Positions count only the recognised entries: pi is first.
  struct PiOnly final : RouteAssessor {
    HarnessAssessment assess(const RouteRequest&, std::string_view name, Harness harness,
                             std::span<const std::string>) override {
      HarnessAssessment a = eligible_assessment(name);
      if (harness == Harness::Pi) {
        a.match_evidence = MatchEvidence::Confirmed;
        a.auth = NativeAuthStatus{NativeAuthStatus::Kind::ListingOk, {}};
      }
      return a;
    }
  } assessor;
  RouteAttempt attempt = route_model(request, assessor);
  EXPECT_EQ(attempt.harness, "pi");
  EXPECT_EQ(attempt.harness_order_position, 0u);
  EXPECT_EQ(attempt.source, RouteSource::ConfigOrder);
}

TEST(RouteRequestTest, UnsetEmptyAndAbsentPreferences) {
  const InstalledHarnesses installed;
  RouteRequestData unset =
      build_route_request("m", std::nullopt, std::nullopt, installed, std::nullopt, config::RoutingPreferences{});
  EXPECT_EQ(unset.linked_harnesses, std::nullopt);
  EXPECT_EQ(unset.provider_order, std::nullopt);
  // Default preferences carry no harness order, yet the data holds an empty list and not an absent
  // one. The provider order does stay absent.
  EXPECT_EQ(unset.harness_order, Texts{});
  EXPECT_EQ(unset.default_harness, std::nullopt);
  RouteRequest request = route_request_input(unset);
  EXPECT_EQ(request.provider_order, std::nullopt);
  EXPECT_EQ(request.default_harness, std::nullopt);
  EXPECT_EQ(request.catalog_model_keys, std::nullopt);
  ASSERT_TRUE(request.harness_order);
  EXPECT_TRUE(request.harness_order->empty());

  config::Settings settings;
  config::RoutingPreferences defaults = config::routing_preferences(settings);
  RouteRequestData data = build_route_request("m", std::nullopt, std::nullopt, installed, std::nullopt, defaults);
  // Going through routing_preferences makes the difference: an unset order there becomes the full
  // default one.
  EXPECT_EQ(data.harness_order, (Texts{"claude", "codex", "pi", "cursor", "opencode"}));
  EXPECT_EQ(data.linked_harnesses, std::nullopt);

  // An explicitly empty list is not the same as an unset one. Empty targets give an empty link
  // set, which permits no harness, and an empty order is not replaced by the default.
  settings.targets = Texts{};
  settings.harness_order = Texts{};
  data = build_route_request("m", std::nullopt, std::nullopt, installed, std::nullopt,
                             config::routing_preferences(settings));
  EXPECT_EQ(data.linked_harnesses, std::set<Harness>{});
  EXPECT_EQ(data.harness_order, Texts{});
}

// Sets each input of the availability decision directly, so the table can include combinations
// such as an unavailable login that carries no reason.
HarnessAssessment assessed(std::string name, bool installed, std::optional<ReasonCode> reason,
                           std::optional<MatchEvidence> evidence,
                           std::optional<NativeAuthStatus::Kind> auth = std::nullopt) {
  HarnessAssessment a;
  a.harness = std::move(name);
  a.installed = installed;
  a.reason = reason;
  a.match_evidence = evidence;
  if (auth) {
    a.auth = NativeAuthStatus{*auth, {}};
  }
  return a;
}

TEST(RouteRequestTest, AvailabilityFromAnAssessment) {
  using Auth = NativeAuthStatus::Kind;
  struct Case {
    HarnessAssessment assessment;
    // No value means the assessment raises no objection. Passthrough evidence, a login that does
    // not apply and a failed listing all pass; absent evidence and MatchEvidence::None both give
    // "no_model_match".
    std::optional<HarnessAvailability> expected;
  };
  const Case cases[] = {
      {assessed("cursor", false, ReasonCode::NotInstalled, std::nullopt),
       HarnessAvailability{Kind::NotInstalled, "cursor", std::nullopt}},
      {assessed("pi", true, std::nullopt, MatchEvidence::Passthrough), std::nullopt},
      {assessed("opencode", true, std::nullopt, MatchEvidence::Confirmed, Auth::NotApplicable), std::nullopt},
      {assessed("claude", true, std::nullopt, MatchEvidence::Constrained, Auth::ListingFailed), std::nullopt},
      {assessed("pi", true, ReasonCode::PiIncompatible, std::nullopt),
       HarnessAvailability{Kind::AssessmentFailed, "pi", "incompatible_harness"}},
      {assessed("claude", true, ReasonCode::NativeAuthUnavailable, MatchEvidence::Confirmed, Auth::Unavailable),
       HarnessAvailability{Kind::AssessmentFailed, "claude", "native_auth_unavailable"}},
      // An unavailable login without its reason still objects.
      {assessed("codex", true, std::nullopt, MatchEvidence::Confirmed, Auth::Unavailable),
       HarnessAvailability{Kind::AssessmentFailed, "codex", "native_auth_unavailable"}},
      {assessed("cursor", true, std::nullopt, std::nullopt),
       HarnessAvailability{Kind::AssessmentFailed, "cursor", "no_model_match"}},
      {assessed("cursor", true, std::nullopt, MatchEvidence::None),
       HarnessAvailability{Kind::AssessmentFailed, "cursor", "no_model_match"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(availability_from_assessment(c.assessment), c.expected) << c.assessment.harness;
  }
}

TEST(RouteRequestTest, AvailabilityFromAnAttempt) {
  const InstalledHarnesses installed = {"claude", "pi"};
  RouteAttempt passthrough = fixed_harness_attempt(RouteSource::Cli, "pi", eligible_assessment("pi"), {});
  EXPECT_EQ(availability_from_assessment(passthrough.assessments.front()), std::nullopt);
  // The last argument says whether passthrough evidence is acceptable. The same attempt is refused
  // for lack of slug evidence with false and passes with true, though its assessment alone raises
  // no objection.
  EXPECT_EQ(models::lookup_harness_availability(passthrough, installed, false),
            (models::HarnessAvailability{Kind::NoSlugEvidence, "pi", std::nullopt}));
  EXPECT_EQ(lookup_harness_availability(passthrough, installed, true), std::nullopt);

  RouteAttempt nothing;
  EXPECT_EQ(lookup_harness_availability(nothing, installed, true),
            (HarnessAvailability{Kind::NotInstalled, "", std::nullopt}));

  RouteAttempt elsewhere = passthrough;
  // The installed set given to the lookup outweighs the attempt: the assessment of pi is fine, but
  // pi is not in this set.
  EXPECT_EQ(lookup_harness_availability(elsewhere, InstalledHarnesses{"claude"}, true),
            (HarnessAvailability{Kind::NotInstalled, "pi", std::nullopt}));

  // The first assessment of the settled harness decides.
  RouteAttempt attempt;
  attempt.harness = "claude";
  attempt.match_evidence = MatchEvidence::Confirmed;
  // The row of pi is passed over because claude was settled. The first claude row objects, and the
  // confirmed one behind it cannot rescue the attempt.
  attempt.assessments = {assessed("pi", true, std::nullopt, MatchEvidence::Confirmed),
                         assessed("claude", true, ReasonCode::NoModelMatch, std::nullopt),
                         assessed("claude", true, std::nullopt, MatchEvidence::Confirmed)};
  EXPECT_EQ(lookup_harness_availability(attempt, installed, false),
            (HarnessAvailability{Kind::AssessmentFailed, "claude", "no_model_match"}));
  // Removing the objecting row at index 1 makes the confirmed claude row the first one, and the
  // objection disappears.
  attempt.assessments.erase(attempt.assessments.begin() + 1);
  EXPECT_EQ(lookup_harness_availability(attempt, installed, false), std::nullopt);

  // No assessment and no evidence.
  attempt.assessments.clear();
  // Accepting passthrough does not help here: None is no evidence at all, so the lookup still
  // answers NoSlugEvidence.
  attempt.match_evidence = MatchEvidence::None;
  EXPECT_EQ(lookup_harness_availability(attempt, installed, true),
            (HarnessAvailability{Kind::NoSlugEvidence, "claude", std::nullopt}));
}

}  // namespace
}  // namespace kivo::routing::route_request_test
