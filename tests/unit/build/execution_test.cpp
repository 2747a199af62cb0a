/*
 * Checks how the execution settings of a launch are chosen and how an effort is settled for
 * Cursor. The first group fills some of the possible sources (request, overlay, matched rule,
 * profile, alias), runs choose_execution_fields and compares both the value and the provenance
 * entry naming its source. The order proven is request, overlay, overlay rule, profile, profile or
 * settings rule, alias. The second group hands apply_cursor_effort an outcome of the model lookup
 * and checks that it either fails with a routing error or adjusts the policy and provenance in
 * place.
 */
#include "build/policy/execution.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routing/route_trace.hpp"

namespace kivo::build::policy::execution_test {
namespace {

using Kind = runnable::CursorEffortOutcome::Kind;

// The origin decides where the rule ranks among the sources, and the position comes back in the
// provenance. The match value is filler, as the rule counts as matched already.
MatchedPolicyRule rule_at(PolicyRuleOrigin origin, std::size_t position) {
  MatchedPolicyRule rule{{}, {origin, position}};
  rule.rule.match_value = "m";
  return rule;
}

// Takes a typed YAML value, so a test can supply text, a float or a tagged value where an integer
// is expected.
void set_override(MatchedPolicyRule& rule, std::string_view key, yamlio::Value value) {
  rule.rule.override.set(key, std::move(value));
}

yamlio::Value integer(std::int64_t value) { return yamlio::Value(yamlio::Integer::from_signed(value)); }

// Holds the possible sources of a setting. A source left empty reaches the chooser as a null
// pointer, which means that it does not take part.
struct Execution {
  LaunchPolicyRequest request;
  std::optional<config::AgentOverlay> overlay;
  std::optional<MatchedPolicyRule> rule;
  std::optional<models::ModelAlias> alias;

  // Works from the sources as they stand at the call, so a test can change one of them and choose
  // again to see the next source take over.
  ExecutionChoice choose(std::string_view harness = "claude") const {
    return choose_execution_fields(request, overlay ? &*overlay : nullptr, rule ? &*rule : nullptr,
                                   alias ? &*alias : nullptr, harness);
  }
};

TEST(ExecutionTest, TextFieldsTakeTheFirstPresentSource) {
  {
    Execution e;
    e.request.effort = "high";
    e.request.profile.effort = types::Effort::Low;
    e.alias.emplace().default_effort = "medium";
    ExecutionChoice choice = e.choose();
    EXPECT_EQ(choice.policy.effort, "high");
    EXPECT_EQ(choice.provenance.at("effort_source"), "cli");
  }
  {
    Execution e;
    // An empty overlay text still counts as present and beats the profile's "low". Blank text in a
    // rule is treated differently, as the next block shows.
    e.overlay.emplace().effort = "";
    e.request.profile.effort = types::Effort::Low;
    ExecutionChoice choice = e.choose();
    EXPECT_EQ(choice.policy.effort, "");
    EXPECT_EQ(choice.provenance.at("effort_source"), "overlay");
  }
  {
    // A blank rule value is passed over; the alias decides.
    Execution e;
    e.rule = rule_at(PolicyRuleOrigin::Profile, 1);
    // The no-break space counts as blank too, so the whole value is blank after trimming.
    set_override(*e.rule, "effort", yamlio::Value(" \u00a0 "));
    e.alias.emplace().default_effort = "medium";
    ExecutionChoice choice = e.choose();
    EXPECT_EQ(choice.policy.effort, "medium");
    EXPECT_EQ(choice.provenance.at("effort_source"), "alias");
  }
  {
    // The profile's own field comes before its rule.
    Execution e;
    e.rule = rule_at(PolicyRuleOrigin::Profile, 0);
    // The surrounding spaces are trimmed once the rule decides: the policy then holds "never".
    set_override(*e.rule, "approval", yamlio::Value(" never "));
    e.request.profile.approval = types::ApprovalMode::Confirm;
    e.request.profile.sandbox = types::SandboxMode::DangerFullAccess;
    ExecutionChoice choice = e.choose();
    EXPECT_EQ(choice.policy.approval, "confirm");
    EXPECT_EQ(choice.provenance.at("approval_source"), "profile");
    EXPECT_EQ(choice.policy.sandbox, "danger-full-access");
    // With the profile's own field gone the same rule takes effect, and the source label changes
    // from "profile" to "profile-model-policy".
    e.request.profile.approval.reset();
    choice = e.choose();
    EXPECT_EQ(choice.policy.approval, "never");
    EXPECT_EQ(choice.provenance.at("approval_source"), "profile-model-policy");
  }
  {
    // An overlay rule comes before the profile.
    Execution e;
    e.rule = rule_at(PolicyRuleOrigin::Overlay, 0);
    set_override(*e.rule, "sandbox", yamlio::Value("read-only"));
    e.request.profile.sandbox = types::SandboxMode::WorkspaceWrite;
    ExecutionChoice choice = e.choose();
    EXPECT_EQ(choice.policy.sandbox, "read-only");
    EXPECT_EQ(choice.provenance.at("sandbox_source"), "overlay-model-policy");
    // The matched rule is recorded as its origin and position joined by a colon.
    EXPECT_EQ(choice.provenance.at("matched_policy_rule"), "overlay:0");
  }
}

TEST(ExecutionTest, CollectFieldValuesReportsTheRulesPlace) {
  MatchedPolicyRule rule = rule_at(PolicyRuleOrigin::Settings, 4);
  // The value carries a YAML tag and a leading space. The chooser looks through the tag and trims
  // the text, giving "xhigh".
  set_override(rule, "effort", yamlio::Value(yamlio::Tagged("!e", yamlio::Value(" xhigh"))));
  FieldChoice choice = collect_field_values("effort", &rule, std::nullopt, std::nullopt, std::nullopt, "low");
  EXPECT_EQ(choice, (FieldChoice{"xhigh", LaunchSource::SettingsModelPolicy, PolicyRulePlace{PolicyRuleOrigin::Settings, 4}}));
  // Without any source the result has no value and no rule place, and its source is Unset.
  EXPECT_EQ(collect_field_values("effort", nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            (FieldChoice{std::nullopt, LaunchSource::Unset, std::nullopt}));
}

TEST(ExecutionTest, NumberFieldsPassOverValuesOutOfRange) {
  {
    Execution e;
    // Zero is no valid percentage, and neither is the 150 of the rule below, so both higher
    // sources are passed over and the profile's 60 wins. Once that is cleared, the alias's 70 is
    // next.
    e.overlay.emplace().autocompact_pct = 0;
    e.rule = rule_at(PolicyRuleOrigin::Overlay, 0);
    set_override(*e.rule, "autocompact_pct", integer(150));
    e.request.profile.autocompact_pct = 60;
    e.alias.emplace().autocompact_pct = 70;
    ExecutionChoice choice = e.choose();
    EXPECT_EQ(choice.policy.autocompact_pct, 60);
    EXPECT_EQ(choice.provenance.at("autocompact_pct_source"), "profile");
    e.request.profile.autocompact_pct.reset();
    choice = e.choose();
    EXPECT_EQ(choice.policy.autocompact_pct, 70);
    EXPECT_EQ(choice.provenance.at("autocompact_pct_source"), "alias");
  }
  {
    Execution e;
    // One more than a 32-bit unsigned value can hold. Narrowed without a check it would wrap to 0,
    // which is a valid autocompact value, and the overlay would win by mistake.
    e.overlay.emplace().autocompact = 4294967296;
    e.rule = rule_at(PolicyRuleOrigin::Settings, 2);
    // Negative numbers are out of range as well, which leaves the alias's 9000.
    set_override(*e.rule, "autocompact", integer(-5));
    e.alias.emplace().autocompact = 9000;
    ExecutionChoice choice = e.choose();
    EXPECT_EQ(choice.policy.autocompact, 9000u);
    EXPECT_EQ(choice.provenance.at("autocompact_source"), "alias");

    // Text that looks like a number is not converted, and neither is the float 100.0 below,
    // although it is whole. Both leave the alias in charge.
    set_override(*e.rule, "autocompact", yamlio::Value("100"));
    EXPECT_EQ(e.choose().provenance.at("autocompact_source"), "alias");
    set_override(*e.rule, "autocompact", yamlio::Value::floating(100.0));
    EXPECT_EQ(e.choose().provenance.at("autocompact_source"), "alias");
    // The upper limit itself is accepted, and the settings rule now beats the alias.
    set_override(*e.rule, "autocompact", integer(4294967295));
    choice = e.choose();
    EXPECT_EQ(choice.policy.autocompact, 4294967295u);
    EXPECT_EQ(choice.provenance.at("autocompact_source"), "settings-model-policy");

    // The profile ranks before a settings rule, even one with a valid number.
    e.request.profile.autocompact = 12;
    EXPECT_EQ(e.choose().provenance.at("autocompact_source"), "profile");
    // Zero is accepted for autocompact, unlike for the percentage, so the overlay wins with 0.
    e.overlay->autocompact = 0;
    choice = e.choose();
    EXPECT_EQ(choice.policy.autocompact, 0u);
    EXPECT_EQ(choice.provenance.at("autocompact_source"), "overlay");
  }
}

// A rule may rank at several places depending on its origin, so the chooser asks once per place. A
// rule answers only where its origin belongs; otherwise one rule could win at a rank that is not
// its own.
TEST(ExecutionTest, RuleNumbersCountOnlyInTheirOwnSlot) {
  MatchedPolicyRule rule = rule_at(PolicyRuleOrigin::Profile, 3);
  set_override(rule, "autocompact", integer(7));
  set_override(rule, "autocompact_pct", integer(100));
  // The value 7 is valid, so the origin alone makes these two queries come back empty.
  EXPECT_FALSE(autocompact_source_entry(&rule, LaunchSource::OverlayModelPolicy));
  EXPECT_FALSE(autocompact_source_entry(&rule, LaunchSource::SettingsModelPolicy));
  std::optional<AutocompactEntry> entry = autocompact_source_entry(&rule, LaunchSource::ProfileModelPolicy);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value, 7u);
  EXPECT_EQ(entry->rule, (PolicyRulePlace{PolicyRuleOrigin::Profile, 3}));
  // 100 is still a valid percentage, while the test above has 150 refused.
  EXPECT_EQ(autocompact_pct_source_entry(&rule, LaunchSource::ProfileModelPolicy)->value, 100);
  // A missing rule gives no entry, so callers need no null check of their own.
  EXPECT_FALSE(autocompact_pct_source_entry(nullptr, LaunchSource::ProfileModelPolicy));
}

TEST(ExecutionTest, EverySourceIsRecordedEvenWhenUnset) {
  Execution e;
  ExecutionChoice choice = e.choose();
  // The map is compared whole, which also shows that neither a matched rule nor a native config
  // source is recorded when there is none.
  EXPECT_EQ(choice.provenance, (Provenance{{"approval_source", "unset"},
                                           {"autocompact_pct_source", "unset"},
                                           {"autocompact_source", "unset"},
                                           {"effort_source", "unset"},
                                           {"sandbox_source", "unset"}}));
  EXPECT_EQ(choice.policy.effort, std::nullopt);
  EXPECT_EQ(choice.policy.timeout, std::nullopt);
  EXPECT_EQ(choice.policy.native_config, std::nullopt);
  EXPECT_EQ(choice.policy.codex_rules.has_value(), false);
}

TEST(ExecutionTest, NativeConfigIsTheChosenHarnesssBlockOnly) {
  Execution e;
  e.request.profile.harness_overrides["codex"]["model_reasoning_summary"] = jsonio::Value::string("auto");
  // The capital letter makes this a different key. Names are matched exactly, so a launch on
  // "claude" does not pick up this block.
  e.request.profile.harness_overrides["Claude"]["x"] = jsonio::Value::boolean(true);
  ExecutionChoice on_claude = e.choose("claude");
  EXPECT_EQ(on_claude.policy.native_config, std::nullopt);
  // Unlike the sources of the other settings, this key is left out instead of being recorded as
  // "unset".
  EXPECT_FALSE(on_claude.provenance.contains("native_config_source"));

  ExecutionChoice on_codex = e.choose("codex");
  ASSERT_TRUE(on_codex.policy.native_config);
  // The block is carried over unchanged, and its source is the profile.
  EXPECT_EQ(*on_codex.policy.native_config, e.request.profile.harness_overrides["codex"]);
  EXPECT_EQ(on_codex.provenance.at("native_config_source"), "profile");
  EXPECT_EQ(e.choose("zed").policy.native_config, std::nullopt);
}

// Keeps the policy and provenance outside the call, so a test can inspect what the call changed in
// them.
struct CursorCheck {
  ExecutionPolicy policy;
  Provenance provenance;
  std::optional<std::string> agent = "coder";

  Result<void> apply(runnable::CursorEffortOutcome outcome, std::string_view harness = "cursor") {
    routing::RouteTrace trace;
    // Marks the trace, so the failing cases can recognise it inside the error.
    trace.outcome = routing::RouteOutcome::Selected;
    return apply_cursor_effort(policy, provenance, outcome, harness, agent, "gpt-5", trace);
  }
};

TEST(ExecutionTest, CursorEffortThatCannotBeHonouredFails) {
  struct Case {
    runnable::CursorEffortOutcome outcome;
    std::string message;
  };
  // Pairs each failing outcome with its full message. The detail of a failed probe is trimmed and
  // put in parentheses: "  timed out\n" becomes "(timed out)". When it is blank or missing, the
  // parentheses disappear too.
  const std::vector<Case> cases = {
      {{Kind::ListingUnavailable, std::nullopt},
       "agent coder selected effort high; Cursor model list was unavailable; rerun without --no-refresh-models or "
       "with --refresh-models."},
      {{Kind::ProbeFailed, "  timed out\n"}, "agent coder selected effort high; Cursor model list probe failed (timed out)."},
      {{Kind::ProbeFailed, " "}, "agent coder selected effort high; Cursor model list probe failed."},
      {{Kind::ProbeFailed, std::nullopt}, "agent coder selected effort high; Cursor model list probe failed."},
      {{Kind::ListingEmpty, std::nullopt},
       "agent coder selected effort high; Cursor model list returned no model slugs; rerun without "
       "--no-refresh-models or with --refresh-models."},
      {{Kind::NoMatchingModel, std::nullopt},
       "agent coder selected effort high; Cursor model catalog has no matching model slug for `gpt-5`."},
      {{Kind::NoEffortSlug, std::nullopt},
       "agent coder selected effort high; Cursor model gpt-5 has no high variant; try --effort medium/none."},
  };
  for (const Case& c : cases) {
    CursorCheck check;
    // The spaces check that the effort is trimmed before it goes into the message, which says
    // "effort high".
    check.policy.effort = " high ";
    Result<void> status = check.apply(c.outcome);
    ASSERT_FALSE(status);
    // Points into the error held by `status`, so `status` has to stay alive while the pointer is
    // used.
    const auto* routing_error = status.error().get_if<AppError::Routing>();
    ASSERT_NE(routing_error, nullptr);
    EXPECT_EQ(routing_error->message, c.message);
    EXPECT_EQ(routing_error->code, "invalid_execution_policy");
    ASSERT_NE(routing_error->route_trace, nullptr);
    EXPECT_EQ(routing_error->route_trace->outcome, routing::RouteOutcome::Selected);
  }
  CursorCheck ad_hoc;
  // Without an agent name the message speaks of the "requested model" instead.
  ad_hoc.agent.reset();
  ad_hoc.policy.effort = "low";
  Result<void> status = ad_hoc.apply({Kind::ListingEmpty, std::nullopt});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().get_if<AppError::Routing>()->message.starts_with("requested model selected effort low;"));
}

TEST(ExecutionTest, CursorEffortThatNeedsNoCheckPasses) {
  CursorCheck blanks;
  // A blank effort asks for nothing, so even an unavailable listing is no failure. The text itself
  // is left as it was.
  blanks.policy.effort = "  ";
  EXPECT_TRUE(blanks.apply({Kind::ListingUnavailable, std::nullopt}));
  EXPECT_EQ(blanks.policy.effort, "  ");

  CursorCheck not_requested;
  not_requested.policy.effort = "high";
  EXPECT_TRUE(not_requested.apply({Kind::NotRequested, std::nullopt}));

  // The same outcome would fail on cursor. On another harness it is ignored, and both effort and
  // provenance stay untouched.
  CursorCheck elsewhere;
  elsewhere.policy.effort = "high";
  EXPECT_TRUE(elsewhere.apply({Kind::ListingUnavailable, std::nullopt}, "claude"));
  EXPECT_EQ(elsewhere.policy.effort, "high");
  EXPECT_TRUE(elsewhere.provenance.empty());

  // Once the effort is part of the chosen model slug, it is removed from the policy so that it is
  // not passed a second time. The provenance keeps where it came from and gains a note that it was
  // applied.
  CursorCheck applied;
  applied.policy.effort = "high";
  applied.provenance["effort_source"] = "cli";
  EXPECT_TRUE(applied.apply({Kind::Applied, std::nullopt}));
  EXPECT_EQ(applied.policy.effort, std::nullopt);
  EXPECT_EQ(applied.provenance, (Provenance{{"effort_applied_to_harness_model", "true"}, {"effort_source", "cli"}}));
}

}  // namespace
}  // namespace kivo::build::policy::execution_test
