/*
 * Pins how a routing request is turned into an assessment of one harness, and how much probing
 * that costs. A request and a view with preset results go through assess_harness, which settles
 * installation, evidence, slugs and model. The login step, complete_assessment, then adds auth
 * from the view's listing state or from the memo, and assessment_verdict and availability_reason
 * read the finished value. The later tests run the same steps through the router and the
 * assessors, then check the small helpers for providers, names and slugs. Most comparisons use the
 * one-line text from describe, so its field order is part of the expected strings.
 */
#include "routing/assessment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/host.hpp"
#include "harness/probe_view.hpp"
#include "routing/router.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::routing::assessment_test {
namespace {

using harness::ListingState;
using harness::NativeAuthMemo;
using harness::probe::CursorProbeResult;
using harness::probe::NativeAuthStatus;
using harness::probe::OpenCodeProbeResult;
using harness::probe::PiProbeResult;
using types::Harness;
using AuthKind = NativeAuthStatus::Kind;
using Texts = std::vector<std::string>;

// Probe state as a test sets it, with a count of every question asked.
struct CountingView final : harness::ProbeView {
  // An empty optional stands for a probe that has no result, which the rows tell apart from a
  // probe that ran and failed.
  std::optional<OpenCodeProbeResult> opencode;
  std::optional<PiProbeResult> pi;
  std::optional<CursorProbeResult> cursor;
  std::map<Harness, ListingState> listings;
  // Mutable because the overridden questions are const, yet each one has to leave a trace in its
  // counter.
  mutable int opencode_calls = 0;
  mutable int pi_calls = 0;
  mutable int cursor_calls = 0;
  mutable int listing_calls = 0;

  std::optional<OpenCodeProbeResult> opencode_result() const override {
    ++opencode_calls;
    return opencode;
  }
  std::optional<PiProbeResult> pi_result() const override {
    ++pi_calls;
    return pi;
  }
  std::optional<CursorProbeResult> cursor_result() const override {
    ++cursor_calls;
    return cursor;
  }
  // A harness with no entry yields a default ListingState instead of a failure, so a test only
  // fills in the harnesses it cares about. The call is counted either way.
  ListingState listing_state(Harness harness) const override {
    ++listing_calls;
    auto found = listings.find(harness);
    return found == listings.end() ? ListingState{} : found->second;
  }

  // "opencode=1 pi=0 cursor=0 listing=0", zeros left out.
  std::string calls() const {
    // The order of the add calls below fixes the order in the text. An empty string means that
    // nothing was asked, which is what a row with no expected_calls demands.
    std::string out;
    auto add = [&](const char* name, int count) {
      if (count != 0) {
        out += (out.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(count);
      }
    };
    add("opencode", opencode_calls);
    add("pi", pi_calls);
    add("cursor", cursor_calls);
    add("listing", listing_calls);
    return out;
  }
};

// Keeps the given order, so the expected strings also check how slugs are ranked. An empty list
// gives an empty string.
std::string joined(const Texts& texts) {
  std::string out;
  for (const std::string& text : texts) {
    out += (out.empty() ? "" : ",") + text;
  }
  return out;
}

// The assessment in one line, leaving out what is empty or absent.
std::string describe(const HarnessAssessment& a) {
  // Fields are appended in a fixed order, and absent ones leave no label at all. An expected
  // string without " auth=" therefore also asserts that no login evidence was set.
  std::string out = a.harness + (a.installed ? " installed" : " missing");
  if (a.reason) {
    out += " reason=" + std::string(reason_code_label(*a.reason));
  }
  if (a.match_evidence) {
    out += " evidence=" + std::string(match_evidence_label(*a.match_evidence));
  }
  if (!a.candidate_slugs.empty()) {
    out += " candidates=" + joined(a.candidate_slugs);
  }
  if (!a.filtered_slugs.empty()) {
    out += " filtered=" + joined(a.filtered_slugs);
  }
  if (a.chosen_slug) {
    out += " slug=" + *a.chosen_slug;
  }
  if (a.chosen_model) {
    out += " model=" + *a.chosen_model;
  }
  // The kind is printed as its enum number, so reordering the kinds changes the expected text:
  // auth=0 in the router test is NotApplicable.
  if (a.auth) {
    out += " auth=" + std::to_string(static_cast<int>(a.auth->kind));
  }
  return out;
}

// The defaults describe a probe that worked. Clearing compatible must lead to the pi_incompatible
// reason, while clearing success only makes the listing unusable, so the answer drops to
// passthrough even when the slugs contain the token.
PiProbeResult pi_listing(std::set<std::string> slugs, bool compatible = true, bool success = true) {
  PiProbeResult result;
  result.binary_path = "/bin/pi";
  result.compatible = compatible;
  result.model_probe_success = success;
  result.model_slugs = std::move(slugs);
  return result;
}

// Rows point at this set by default, and it has to outlive them. The lower-case spelling matters:
// the row for Claude with a capital is reported as not installed.
const harness::probe::InstalledHarnesses k_all_installed = {"claude", "codex", "pi", "opencode", "cursor"};

// One row: the request's parts, the probe state and the expected answer.
struct Row {
  const char* name{};
  const char* token = "gpt-5";
  // Absent means no restriction, whereas an empty set links nothing and disables even an installed
  // claude.
  std::optional<std::set<Harness>> linked{};
  std::vector<Harness> excluded{};
  // A pointer, so a row can switch to another set without copying it. That set must live until the
  // loop has run.
  const harness::probe::InstalledHarnesses* installed = &k_all_installed;
  std::optional<std::string_view> explicit_provider{};
  // Kept apart from explicit_provider because the two act differently: the provider helps to find
  // candidates, while the constraint filters those found and can turn the evidence into
  // constrained.
  std::optional<std::string_view> constraint{};
  std::optional<Texts> catalog{};
  std::optional<PiProbeResult> pi{};
  std::optional<OpenCodeProbeResult> opencode{};
  std::optional<CursorProbeResult> cursor{};
  std::string expected{};
  // Left empty, this asserts that the view was not asked at all, so a new row that reaches a probe
  // has to state its count.
  std::string expected_calls{};
};

TEST(AssessmentTest, EveryStepAndBranch) {
  // Lacks codex and cursor, to show which check wins. A codex that is both excluded and missing
  // reports excluded_by_caller, yet its installed flag is still false.
  const harness::probe::InstalledHarnesses without_codex = {"claude", "pi"};
  // Mixes two spellings of one model with another provider's key and two keys that have an empty
  // half. For claude-sonnet-4-5 only the two complete anthropic keys survive, and the dashed
  // spelling comes first although it is listed last.
  const Texts catalog = {"anthropic/claude-sonnet-4.5", "openai/gpt-5", "/claude-sonnet-4-5", "anthropic/",
                         "anthropic/claude-sonnet-4-5"};
  // Holds nothing under anthropic, so claude falls through to the provider route and gets a model
  // but no slug. With the catalog above, which does have anthropic keys, the unmatched
  // claude-opus-9 ends in no_model_match instead.
  const Texts openai_only = {"openai/gpt-5", "openai/claude-sonnet-4-5"};
  // Rows follow the order of the checks, so an early reason must win over later ones. A missing or
  // failed probe leaves support open and gives passthrough, while a good listing without the model
  // gives no_model_match. Candidates can be present with no filtered ones: under the anthropic
  // constraint, azure/gpt-5 and openrouter/gpt-5 are both found and both rejected. For cursor,
  // gpt-5 matches gpt-5-high and gpt-5.low but keeps the requested token as its slug. The
  // constraint CURSOR is accepted in any case, but a leading space makes it fail.
  std::vector<Row> rows = {
      // Steps 1 to 6 never ask the view.
      {.name = "gemini", .expected = "gemini missing reason=disabled_target"},
      {.name = "claude", .linked = std::set<Harness>{}, .expected = "claude installed reason=disabled_target"},
      {.name = "claude",
       .linked = std::set<Harness>{Harness::Codex},
       .expected = "claude installed reason=disabled_target"},
      {.name = "codex", .excluded = {Harness::Codex}, .expected = "codex installed reason=excluded_by_caller"},
      {.name = "codex",
       .excluded = {Harness::Codex},
       .installed = &without_codex,
       .expected = "codex missing reason=excluded_by_caller"},
      {.name = "Claude", .expected = "Claude missing reason=not_installed"},
      {.name = "cursor", .installed = &without_codex, .expected = "cursor missing reason=not_installed"},
      {.name = "claude",
       .constraint = "OpenAI",
       .expected = "claude installed reason=provider_constraint_unsatisfied"},
      {.name = "claude", .token = "   ", .expected = "claude installed evidence=confirmed"},
      {.name = "pi", .token = " ", .pi = pi_listing({"openai/gpt-5"}), .expected = "pi installed evidence=passthrough"},
      // Claude and Codex: the catalog route, then the provider route.
      {.name = "claude",
       .token = "claude-sonnet-4-5",
       .catalog = catalog,
       .expected = "claude installed evidence=confirmed"
                   " candidates=anthropic/claude-sonnet-4-5,anthropic/claude-sonnet-4.5"
                   " filtered=anthropic/claude-sonnet-4-5,anthropic/claude-sonnet-4.5"
                   " slug=anthropic/claude-sonnet-4-5 model=claude-sonnet-4-5"},
      {.name = "claude",
       .token = "claude-opus-9",
       .catalog = catalog,
       .expected = "claude installed reason=no_model_match"},
      {.name = "claude",
       .token = "claude-sonnet-4-5",
       .constraint = "anthropic-claude",
       .catalog = catalog,
       .expected = "claude installed evidence=constrained"
                   " candidates=anthropic/claude-sonnet-4-5,anthropic/claude-sonnet-4.5"
                   " filtered=anthropic/claude-sonnet-4-5,anthropic/claude-sonnet-4.5"
                   " slug=anthropic/claude-sonnet-4-5 model=claude-sonnet-4-5"},
      {.name = "claude",
       .token = "claude-sonnet-4-5",
       .catalog = openai_only,
       .expected = "claude installed evidence=confirmed model=claude-sonnet-4-5"},
      {.name = "claude",
       .token = "claude-sonnet-4-5",
       .expected = "claude installed evidence=confirmed model=claude-sonnet-4-5"},
      {.name = "claude",
       .token = "claude-sonnet-4-5",
       .constraint = "anthropic-claude",
       .expected = "claude installed evidence=constrained model=claude-sonnet-4-5"},
      {.name = "claude", .token = "gpt-5", .expected = "claude installed reason=no_model_match"},
      {.name = "codex",
       .explicit_provider = "unknown",
       .expected = "codex installed evidence=confirmed model=gpt-5"},
      {.name = "codex",
       .token = "my-model",
       .explicit_provider = " OpenAI ",
       .expected = "codex installed evidence=confirmed model=my-model"},
      {.name = "codex", .token = "my-model", .expected = "codex installed reason=no_model_match"},
      // Pi.
      {.name = "pi", .expected = "pi installed evidence=passthrough", .expected_calls = "pi=1"},
      {.name = "pi",
       .pi = pi_listing({"openai/gpt-5"}, false),
       .expected = "pi installed reason=pi_incompatible",
       .expected_calls = "pi=1"},
      {.name = "pi",
       .pi = pi_listing({"openai/gpt-5"}, true, false),
       .expected = "pi installed evidence=passthrough",
       .expected_calls = "pi=1"},
      {.name = "pi",
       .pi = pi_listing({"openai/gpt-5", "anthropic/claude-x"}),
       .expected = "pi installed evidence=confirmed candidates=openai/gpt-5 filtered=openai/gpt-5"
                   " slug=openai/gpt-5 model=gpt-5",
       .expected_calls = "pi=1"},
      {.name = "pi",
       .constraint = "openai",
       .pi = pi_listing({"openai/gpt-5", "azure/gpt-5"}),
       .expected = "pi installed evidence=constrained candidates=azure/gpt-5,openai/gpt-5 filtered=openai/gpt-5"
                   " slug=openai/gpt-5 model=gpt-5",
       .expected_calls = "pi=1"},
      {.name = "pi",
       .pi = pi_listing({"anthropic/claude-x"}),
       .expected = "pi installed reason=no_model_match",
       .expected_calls = "pi=1"},
      // OpenCode.
      {.name = "opencode", .expected = "opencode installed evidence=passthrough", .expected_calls = "opencode=1"},
      {.name = "opencode",
       .opencode = OpenCodeProbeResult{{"openai/gpt-5"}, false, "boom"},
       .expected = "opencode installed evidence=passthrough",
       .expected_calls = "opencode=1"},
      {.name = "opencode",
       .constraint = "anthropic",
       .opencode = OpenCodeProbeResult{{"openrouter/gpt-5", "azure/gpt-5"}, true, std::nullopt},
       .expected = "opencode installed reason=provider_constraint_unsatisfied"
                   " candidates=azure/gpt-5,openrouter/gpt-5",
       .expected_calls = "opencode=1"},
      {.name = "opencode",
       .explicit_provider = "openrouter",
       .opencode = OpenCodeProbeResult{{"openrouter/openai/gpt-5", "openrouter/gpt-5"}, true, std::nullopt},
       .expected = "opencode installed evidence=confirmed candidates=openrouter/gpt-5 filtered=openrouter/gpt-5"
                   " slug=openrouter/gpt-5 model=gpt-5",
       .expected_calls = "opencode=1"},
      // Cursor.
      {.name = "cursor", .expected = "cursor installed evidence=passthrough", .expected_calls = "cursor=1"},
      {.name = "cursor",
       .cursor = CursorProbeResult{{"gpt-5"}, false, "boom"},
       .expected = "cursor installed evidence=passthrough",
       .expected_calls = "cursor=1"},
      {.name = "cursor",
       .cursor = CursorProbeResult{{}, true, std::nullopt},
       .expected = "cursor installed evidence=passthrough",
       .expected_calls = "cursor=1"},
      {.name = "cursor",
       .token = "GPT-5-1",
       .constraint = "openai",
       .cursor = CursorProbeResult{{"gpt-5.1"}, true, std::nullopt},
       .expected = "cursor installed evidence=confirmed candidates=GPT-5-1 filtered=GPT-5-1 slug=GPT-5-1 model=GPT-5-1",
       .expected_calls = "cursor=1"},
      {.name = "cursor",
       .cursor = CursorProbeResult{{"gpt-5-high", "sonnet-4", "gpt-5.low"}, true, std::nullopt},
       .expected = "cursor installed evidence=confirmed candidates=gpt-5-high,gpt-5.low filtered=gpt-5-high,gpt-5.low"
                   " slug=gpt-5 model=gpt-5",
       .expected_calls = "cursor=1"},
      {.name = "cursor",
       .constraint = "CURSOR",
       .cursor = CursorProbeResult{{"sonnet-4"}, true, std::nullopt},
       .expected = "cursor installed evidence=constrained",
       .expected_calls = "cursor=1"},
      {.name = "cursor",
       .constraint = " cursor",
       .cursor = CursorProbeResult{{"sonnet-4"}, true, std::nullopt},
       .expected = "cursor installed reason=no_model_match",
       .expected_calls = "cursor=1"},
  };
  for (const Row& row : rows) {
    RouteRequest request;
    request.linked_harnesses = row.linked;
    request.excluded_harnesses = row.excluded;
    request.model_token = row.token;
    request.installed = row.installed;
    request.explicit_provider = row.explicit_provider;
    request.provider_constraint = row.constraint;
    // Assigned only when the row has a catalog, so the other rows run with the request's own
    // default keys.
    if (row.catalog) {
      request.catalog_model_keys = *row.catalog;
    }
    // A new view for each row starts the counters at zero. Sharing one would add earlier rows'
    // questions to the expected count.
    CountingView view;
    view.pi = row.pi;
    view.opencode = row.opencode;
    view.cursor = row.cursor;
    // The name and its parsed form are passed separately. For gemini the parse yields no harness,
    // which leads to disabled_target before installation is considered.
    HarnessAssessment assessment = assess_harness(request, row.name, types::parse_harness(row.name), {}, view);
    // Many rows share a name and token, so the expected text is included to make the failing row
    // recognisable.
    std::string label = std::string(row.name) + " / " + row.token + " / " + row.expected;
    EXPECT_EQ(describe(assessment), row.expected) << label;
    EXPECT_EQ(view.calls(), row.expected_calls) << label;
  }
}

TEST(AssessmentTest, TheLoginStepInBothModes) {
  // A login check that escaped the memo would find no program here.
  test::TempDir empty;
  // Declared after the directory and therefore destroyed before it, so the directory exists for as
  // long as this object does.
  test::ScopedEnv path("PATH", empty.path().string());
  struct Case {
    const char* name;
    std::optional<MatchEvidence> evidence;
    std::optional<ReasonCode> reason;
    LoginMode mode;
    // The two flags lead to three outcomes: a false first flag leaves the login unchecked, true
    // then false means the listing failed, and true twice means it succeeded.
    ListingState listing;
    // Every claude and codex row fills this in, so native mode finds its answer in the memo.
    std::optional<AuthKind> remembered;
    // Absent means the login step must leave auth unset, which differs from NotApplicable, the
    // result for a login that was not checked.
    std::optional<AuthKind> expected_auth;
    AssessmentVerdict verdict;
    std::optional<std::string_view> reason_text;
    int listing_calls;
  };
  constexpr auto C = MatchEvidence::Confirmed;
  constexpr auto Native = LoginMode::NativeLogin;
  constexpr auto Listing = LoginMode::ListingOnly;
  // Pi and cursor take their login evidence from the listing in native mode too, while opencode
  // stays unchecked without a question. A good login does not lift passthrough evidence: cursor
  // with ListingOk is still unverified as support_unknown. Constrained evidence counts like
  // confirmed, so codex with a remembered Authenticated is eligible.
  const Case cases[] = {
      {"opencode", C, {}, Native, {true, true}, {}, AuthKind::NotApplicable, AssessmentVerdict::Unverified,
       "auth_unchecked", 0},
      {"cursor", C, {}, Native, {true, false}, {}, AuthKind::ListingFailed, AssessmentVerdict::Unverified,
       "auth_listing_failed", 1},
      {"pi", C, {}, Listing, {true, true}, {}, AuthKind::ListingOk, AssessmentVerdict::Eligible, std::nullopt, 1},
      {"pi", C, {}, Native, {false, true}, {}, AuthKind::NotApplicable, AssessmentVerdict::Unverified,
       "auth_unchecked", 1},
      {"cursor", MatchEvidence::Passthrough, {}, Native, {true, true}, {}, AuthKind::ListingOk,
       AssessmentVerdict::Unverified, "support_unknown", 1},
      // Listing-only mode never asks the memo, whatever it holds.
      {"claude", C, {}, Listing, {}, AuthKind::Authenticated, AuthKind::NotApplicable, AssessmentVerdict::Unverified,
       "auth_unchecked", 0},
      {"claude", C, {}, Native, {}, AuthKind::Unavailable, AuthKind::Unavailable, AssessmentVerdict::Blocked,
       "native_auth_unavailable", 0},
      {"codex", MatchEvidence::Constrained, {}, Native, {}, AuthKind::Authenticated, AuthKind::Authenticated,
       AssessmentVerdict::Eligible, std::nullopt, 0},
      {"codex", C, {}, Native, {}, AuthKind::Error, AuthKind::Error, AssessmentVerdict::Unverified, "auth_unknown",
       0},
      // Blocked or without evidence: left unchanged, so the reason text is the code.
      {"claude", {}, ReasonCode::NoModelMatch, Native, {}, AuthKind::Unavailable, {}, AssessmentVerdict::Blocked,
       "no_model_match", 0},
      {"pi", C, ReasonCode::PiIncompatible, Native, {true, true}, {}, {}, AssessmentVerdict::Blocked,
       "incompatible_harness", 0},
      {"cursor", {}, {}, Native, {true, true}, {}, {}, AssessmentVerdict::Blocked, "no_model_match", 0},
  };
  for (const Case& c : cases) {
    HarnessAssessment assessment;
    assessment.harness = c.name;
    assessment.installed = true;
    assessment.match_evidence = c.evidence;
    assessment.reason = c.reason;
    CountingView view;
    // Set even for rows that expect no listing call, so a zero count shows that the step did not
    // ask. The dereference requires every name in the table to parse.
    view.listings[*types::parse_harness(c.name)] = c.listing;
    NativeAuthMemo memo;
    if (c.remembered) {
      memo.statuses[*types::parse_harness(c.name)] = NativeAuthStatus{*c.remembered, {}};
    }
    // Taken before the call so that the last check can show the memo was neither overwritten nor
    // given a new entry.
    NativeAuthMemo before = memo;
    complete_assessment(assessment, view, memo, c.mode);
    std::string label = std::string(c.name) + " mode " + std::to_string(static_cast<int>(c.mode));
    EXPECT_EQ(assessment.auth ? std::optional<AuthKind>(assessment.auth->kind) : std::nullopt, c.expected_auth)
        << label;
    EXPECT_EQ(assessment_verdict(assessment), c.verdict) << label;
    // An empty expected text goes with the eligible rows. Where a reason code is set, its text
    // wins over anything the login could add.
    EXPECT_EQ(availability_reason(assessment), c.reason_text) << label;
    EXPECT_EQ(view.listing_calls, c.listing_calls) << label;
    // The login step needs only the listing state, so asking for a full probe result here would be
    // extra work.
    EXPECT_EQ(view.opencode_calls + view.pi_calls + view.cursor_calls, 0) << label;
    EXPECT_EQ(memo.statuses, before.statuses) << label;
  }
}

TEST(AssessmentTest, TheTwoAssessorsDifferOnlyInTheLoginStep) {
  // The router of native agent files: one linked Claude target, a catalog
  // match, no login check; unverified, so it is selected only as fallback.
  const harness::probe::InstalledHarnesses installed = {"claude", "pi"};
  const Texts catalog = {"anthropic/claude-sonnet-4-5", "openai/gpt-5"};
  RouteRequest request;
  // Pi is installed too, but this set keeps it from being tried, which is why candidates_tried
  // holds claude alone.
  request.linked_harnesses = std::set<Harness>{Harness::Claude};
  request.model_token = "claude-sonnet-4-5";
  request.installed = &installed;
  request.catalog_model_keys = catalog;
  CountingView view;
  // Built without a memo, this assessor runs in listing-only mode; the one built with a memo below
  // uses native login. Both share the view, so its counters add up over the whole test.
  ProbeAssessor listing_only(view);
  RouteAttempt attempt = route_model(request, listing_only);
  EXPECT_EQ(attempt.candidates_tried, Texts{"claude"});
  EXPECT_EQ(attempt.harness, "claude");
  EXPECT_FALSE(attempt.selected_by_preference);
  EXPECT_EQ(attempt.match_evidence, MatchEvidence::Confirmed);
  // Stops the test before index 0 is read if the router returned no assessment.
  ASSERT_EQ(attempt.assessments.size(), 1u);
  EXPECT_EQ(describe(attempt.assessments[0]),
            "claude installed evidence=confirmed candidates=anthropic/claude-sonnet-4-5"
            " filtered=anthropic/claude-sonnet-4-5 slug=anthropic/claude-sonnet-4-5 model=claude-sonnet-4-5 auth=0");
  EXPECT_EQ(assessment_verdict(attempt.assessments[0]), AssessmentVerdict::Unverified);

  // Native-login mode asks the memo (a remembered login runs no program).
  NativeAuthMemo memo;
  memo.statuses[Harness::Claude] = NativeAuthStatus{AuthKind::Authenticated, {}};
  ProbeAssessor native(view, memo);
  RouteAttempt logged_in = route_model(request, native);
  EXPECT_EQ(logged_in.harness, "claude");
  EXPECT_EQ(assessment_verdict(logged_in.assessments.at(0)), AssessmentVerdict::Eligible);
  // The direct call must equal what the router stored, which shows that routing adds nothing of
  // its own to the assessment.
  HarnessAssessment direct = assess_harness_with_auth(request, "claude", Harness::Claude, {}, view, memo);
  EXPECT_EQ(direct, logged_in.assessments.at(0));

  // Pi in both modes: the same listing login evidence.
  request.linked_harnesses.reset();
  // The model match comes from the probe result and the login evidence from the listing state. The
  // view stores them separately, so both have to be set for pi to become eligible.
  view.pi = pi_listing({"anthropic/claude-sonnet-4-5"});
  view.listings[Harness::Pi] = ListingState{true, true};
  HarnessAssessment pi_native = assess_harness_with_auth(request, "pi", Harness::Pi, {}, view, memo);
  HarnessAssessment pi_listing_only = listing_only.assess(request, "pi", Harness::Pi, {});
  EXPECT_EQ(pi_native, pi_listing_only);
  EXPECT_EQ(assessment_verdict(pi_native), AssessmentVerdict::Eligible);
  EXPECT_EQ(view.opencode_calls + view.cursor_calls, 0);
}

TEST(AssessmentTest, TheReasonTextIsAbsentExactlyWhenEligible) {
  std::vector<std::optional<ReasonCode>> reasons = {std::nullopt};
  // The bound names the last enumerator and the values must run on from zero. A code appended
  // after it would not be visited until the bound is moved.
  for (int r = 0; r <= static_cast<int>(ReasonCode::NativeAuthUnavailable); ++r) {
    reasons.push_back(static_cast<ReasonCode>(r));
  }
  std::vector<std::optional<NativeAuthStatus>> auths = {std::nullopt};
  for (int k = 0; k <= static_cast<int>(AuthKind::Error); ++k) {
    auths.push_back(NativeAuthStatus{static_cast<AuthKind>(k), k == 5 ? "why" : ""});
  }
  // Absent evidence and the enumerator None are separate inputs, and both must keep the assessment
  // from being eligible.
  std::vector<std::optional<MatchEvidence>> evidences = {std::nullopt};
  for (int e = 0; e <= static_cast<int>(MatchEvidence::None); ++e) {
    evidences.push_back(static_cast<MatchEvidence>(e));
  }
  // Counted because the check inside the loops would also hold if nothing were ever eligible.
  int eligible = 0;
  for (const auto& reason : reasons) {
    for (bool installed : {false, true}) {
      for (const auto& auth : auths) {
        for (const auto& evidence : evidences) {
          HarnessAssessment a;
          a.harness = "pi";
          a.reason = reason;
          a.installed = installed;
          a.auth = auth;
          a.match_evidence = evidence;
          bool is_eligible = assessment_verdict(a) == AssessmentVerdict::Eligible;
          eligible += is_eligible ? 1 : 0;
          // Verdict and text are computed by separate functions, so a change to one rule must be
          // mirrored in the other for them to agree on every combination.
          EXPECT_EQ(availability_reason(a).has_value(), !is_eligible) << describe(a);
        }
      }
    }
  }
  // Installed, no reason, confirmed or constrained, Authenticated or ListingOk.
  EXPECT_EQ(eligible, 4);

  // Despite its name, the helper returns passthrough evidence and no auth, so the verdict is not
  // eligible and the text is support_unknown.
  HarnessAssessment a = eligible_assessment("opencode");
  EXPECT_EQ(describe(a), "opencode installed evidence=passthrough");
  EXPECT_EQ(availability_reason(a), "support_unknown");
  // A reason code takes precedence over the evidence. This one shares its text with
  // PiIncompatible, so the text alone cannot identify the code.
  a.reason = ReasonCode::UnsupportedCandidate;
  EXPECT_EQ(availability_reason(a), "incompatible_harness");
  a.reason.reset();
  // With no reason code left, the cleared flag decides, ahead of the passthrough evidence that is
  // still set.
  a.installed = false;
  EXPECT_EQ(availability_reason(a), "not_installed");
}

TEST(AssessmentTest, ProvidersDefaultHarnessAndCatalogKeys) {
  const harness::probe::InstalledHarnesses installed;
  RouteRequest request;
  request.installed = &installed;
  request.model_token = "gpt-5";
  // With no explicit provider, the model token decides, and gpt-5 points to openai.
  EXPECT_EQ(request_provider(request), "openai");
  // The word unknown counts as no provider once trimmed and compared without case, so the token
  // decides again. A real name such as Azure is trimmed but keeps its capitals.
  request.explicit_provider = " Unknown ";
  EXPECT_EQ(request_provider(request), "openai");
  request.explicit_provider = "  Azure ";
  EXPECT_EQ(request_provider(request), "Azure");
  // A blank provider also falls back to the token, and my-model points to no provider, so the
  // result is empty.
  request.explicit_provider = "  ";
  request.model_token = "my-model";
  EXPECT_EQ(request_provider(request), std::nullopt);

  // Unlike request_provider, this one returns given text untouched, spaces included. Only an
  // absent or unknown provider gives way to the harness's own, and gemini has none.
  EXPECT_EQ(effective_provider(" Azure ", "claude"), " Azure ");
  EXPECT_EQ(effective_provider("unknown", "Codex"), "openai");
  EXPECT_EQ(effective_provider(std::nullopt, "claude"), "anthropic");
  EXPECT_EQ(effective_provider(" ", "pi"), " ");
  EXPECT_EQ(effective_provider(std::nullopt, "gemini"), std::nullopt);

  // Shared by the calls below, so it must still be empty after the unset and the valid name for
  // the later one-element comparison to hold.
  std::vector<std::string> warnings;
  EXPECT_EQ(validate_default_harness(std::nullopt, warnings), std::nullopt);
  // The accepted name comes back trimmed and in lower case, ready to compare with the installed
  // names.
  EXPECT_EQ(validate_default_harness("  Codex ", warnings), "codex");
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(validate_default_harness("gemini", warnings), std::nullopt);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "settings.default_harness `gemini` is invalid; expected one of: claude, codex, pi, cursor, "
                          "opencode"}));

  // A key passes only if both halves are filled and its provider belongs to that harness. Codex
  // accepts openai-codex here, while pi has no native provider and rejects even a well-formed key.
  EXPECT_TRUE(native_catalog_filter("claude", "anthropic/claude-x"));
  EXPECT_TRUE(native_catalog_filter(" Codex", "openai-codex/gpt-5"));
  EXPECT_FALSE(native_catalog_filter("claude", "/claude-x"));
  EXPECT_FALSE(native_catalog_filter("claude", "anthropic/"));
  EXPECT_FALSE(native_catalog_filter("claude", "openai/gpt-5"));
  EXPECT_FALSE(native_catalog_filter("pi", "anthropic/claude-x"));
  EXPECT_FALSE(native_catalog_filter("gemini", "google/gemini"));

  const Texts slugs = {"GPT-5.1", "sonnet"};
  // Both sides are compared without case and with dots as dashes, so GPT-5.1 equals gpt-5-1. The
  // whole slug has to match, so the prefix gpt-5 does not.
  EXPECT_TRUE(contains_normalized(slugs, "gpt-5-1"));
  EXPECT_FALSE(contains_normalized(slugs, "gpt-5"));
}

TEST(AssessmentTest, AFixedAttemptCarriesItsOneAssessment) {
  HarnessAssessment assessment = eligible_assessment("cursor");
  // A fixed choice skips the ranking: the harness is the only candidate, it has no order position
  // and is not marked as preferred. The evidence is lifted from the assessment and the notes pass
  // through as diagnostics.
  RouteAttempt attempt = fixed_harness_attempt(RouteSource::Cli, "cursor", assessment, {"note"});
  EXPECT_EQ(attempt.source, RouteSource::Cli);
  EXPECT_EQ(attempt.selection_kind, SelectionKind::Fixed);
  EXPECT_FALSE(attempt.selected_by_preference);
  EXPECT_EQ(attempt.match_evidence, MatchEvidence::Passthrough);
  EXPECT_EQ(attempt.harness, "cursor");
  EXPECT_EQ(attempt.harness_order_position, std::nullopt);
  EXPECT_EQ(attempt.candidates_tried, Texts{"cursor"});
  EXPECT_EQ(attempt.assessments, std::vector<HarnessAssessment>{assessment});
  EXPECT_EQ(attempt.diagnostics, Texts{"note"});

  // Evidence is optional in an assessment but not in the attempt's result here, so an unset one
  // has to arrive as None.
  HarnessAssessment unset;
  unset.harness = "claude";
  EXPECT_EQ(fixed_harness_attempt(RouteSource::Cli, "claude", unset, {}).match_evidence, MatchEvidence::None);
}

}  // namespace
}  // namespace kivo::routing::assessment_test
