/*
 * Checks how a launch request becomes a model to run: which source's value wins, how a token or
 * alias turns into a model id and provider, which fallbacks follow, and which policy rule applies
 * to the result. Most tests start from a Selection, change its request, and call resolved(). Its
 * result can then go into candidate_tokens(), which drains the fallback sequence into comparable
 * text. The alias pointers in the results are compared with entries of the same request's alias
 * map, so the Selection has to stay alive while they are used. The last tests cover rule matching
 * and override texts without the fallback sequence.
 */
#include "build/policy/model_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build/policy/policy_rule.hpp"

namespace kivo::build::policy::model_selection_test {
namespace {

using config::ModelPolicyRule;
using config::PolicyMatchKind;
using Texts = std::vector<std::string>;

// Builds a rule without override entries; a test that needs them sets them on the rule afterwards.
ModelPolicyRule rule(PolicyMatchKind kind, std::string value, bool no_fallback = false) {
  ModelPolicyRule out;
  out.match_kind = kind;
  out.match_value = std::move(value);
  out.no_fallback = no_fallback;
  return out;
}

// The middle list of AutoResolve stays empty, so these aliases are described by their match
// patterns and an optional provider alone.
models::ModelAlias auto_alias(std::vector<std::string> match, std::optional<std::string> provider) {
  models::ModelAlias alias;
  alias.spec.value = models::AliasSpec::AutoResolve{std::move(match), {}, std::move(provider)};
  return alias;
}

models::CachedModel row(std::string id, std::string provider, std::string released) {
  models::CachedModel out;
  out.id = std::move(id);
  out.provider = std::move(provider);
  out.release_date = std::move(released);
  return out;
}

// "fast" resolves through the catalog, "ghost" finds nothing there.
struct Selection {
  // Two rows fit `claude-fast-*`, and the tests expect the one with the later release date,
  // claude-fast-2. Provider names are capitalised here while the expected results are lower case,
  // so the tests also cover that normalisation.
  std::vector<models::CachedModel> rows = {row("claude-fast-2", "Anthropic", "2025-02-01"),
                                           row("claude-fast-1", "Anthropic", "2025-01-01"),
                                           row("gpt-5", "OpenAI", "2025-03-01")};
  // Tests edit this after construction; resolve() and candidate_tokens() read its state at the
  // time of the call.
  LaunchPolicyRequest request;

  Selection() {
    request.aliases.insert_or_assign("fast", auto_alias({"claude-fast-*"}, "anthropic"));
    request.aliases.insert_or_assign("ghost", auto_alias({"nothing-*"}, std::nullopt));
  }

  Result<LaunchModel> resolve(const config::AgentOverlay* overlay = nullptr,
                              std::optional<std::string> default_model = std::nullopt) const {
    return resolve_launch_model(request, default_model, overlay, rows);
  }

  // For tests that expect success. It uses EXPECT rather than ASSERT because a fatal assertion
  // can't return from a function with a return value; on failure the test is marked failed and
  // goes on with an empty model.
  LaunchModel resolved(const config::AgentOverlay* overlay = nullptr,
                       std::optional<std::string> default_model = std::nullopt) const {
    Result<LaunchModel> model = resolve(overlay, std::move(default_model));
    // The streamed message is evaluated only when the check fails, so error() isn't called on a
    // successful result.
    EXPECT_TRUE(model) << model.error().message();
    return model ? *model : LaunchModel{};
  }

  // Lists the primary and then each fallback as `token|source label`, for example
  // `fast|profile-model-policy`. It shows the token and not the resolved id, so an alias and a
  // literal model of the same name look alike here.
  Texts candidate_tokens(LaunchModel primary) const {
    Texts out;
    ModelCandidates candidates = model_candidates(std::move(primary), request, rows);
    while (std::optional<LaunchModel> next = candidates.next()) {
      out.push_back(next->token + "|" + std::string(launch_source_label(next->source)));
    }
    return out;
  }
};

TEST(ModelSelectionTest, LiteralModelBypassesAliases) {
  Selection s;
  // "fast" is also an alias in this request, so an id that stays "fast" shows that the alias
  // lookup was skipped.
  s.request.literal_model = true;
  s.request.model = "fast";
  LaunchModel model = s.resolved();
  EXPECT_EQ(model.model_id, "fast");
  EXPECT_EQ(model.alias, nullptr);
  EXPECT_EQ(model.source, LaunchSource::Cli);
  EXPECT_TRUE(model.warnings.empty());
}

TEST(ModelSelectionTest, LiteralModelWithoutModelFailsWhateverElseNamesOne) {
  Selection s;
  s.request.literal_model = true;
  s.request.profile.model = "fast";
  config::AgentOverlay overlay;
  overlay.model = "fast";
  // Profile, overlay and default all name a model, yet the literal flag accepts only the request's
  // own model, so resolution fails instead of falling through to them.
  Result<LaunchModel> model = s.resolve(&overlay, "fast");
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message(), "config error: invalid config: literal model selection requires a model override");
}

TEST(ModelSelectionTest, FirstSetValueWinsEvenWhenEmpty) {
  // The four optional texts stand in order of precedence. An unset value passes the choice on to
  // the next source; an empty string counts as set and ends the search.
  struct Case {
    std::optional<std::string> cli, overlay, profile, settings;
    std::string token;
    LaunchSource source;
  };
  // Each source is removed in turn to show the next one winning. In the third row the overlay's ""
  // beats the profile's "p", giving an empty token with source Overlay.
  const std::vector<Case> cases = {
      {"gpt-5", "o", "p", "s", "gpt-5", LaunchSource::Cli},
      {std::nullopt, "o", "p", "s", "o", LaunchSource::Overlay},
      {std::nullopt, "", "p", "s", "", LaunchSource::Overlay},
      {std::nullopt, std::nullopt, "p", "s", "p", LaunchSource::Profile},
      {std::nullopt, std::nullopt, std::nullopt, "s", "s", LaunchSource::Project},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", LaunchSource::Unset},
  };
  for (const Case& c : cases) {
    Selection s;
    s.request.model = c.cli;
    s.request.profile.model = c.profile;
    config::AgentOverlay overlay;
    overlay.model = c.overlay;
    // The settings value goes in as the default model and is reported with source Project.
    LaunchModel model = s.resolved(&overlay, c.settings);
    EXPECT_EQ(model.token, c.token);
    // The token alone can't tell an empty overlay value from nothing being set, since both give
    // ""; the source does.
    EXPECT_EQ(model.source, c.source) << c.token;
  }
  // Nothing requested: no model, no provider, nothing to constrain.
  Selection s;
  LaunchModel unset = s.resolved();
  EXPECT_EQ(unset.model_id, "");
  EXPECT_EQ(unset.provider, std::nullopt);
  EXPECT_EQ(unset.provider_constraint, std::nullopt);
}

TEST(ModelSelectionTest, TokensResolveToModelsAndProviders) {
  // `provider` is whatever provider is known for the model, while `constraint` is set only when
  // the token or the alias names one. So "gpt-5" gets provider openai from its catalog row but no
  // constraint, and "anthropic/claude-x" gets both.
  struct Case {
    std::string token;
    std::string model_id;
    std::optional<std::string> provider;
    std::optional<std::string> constraint;
    bool alias;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"anthropic/claude-x", "claude-x", "anthropic", "anthropic", false, 0},
      {"  Anthropic /  claude-x ", "claude-x", "anthropic", "anthropic", false, 0},
      {"gpt-5", "gpt-5", "openai", std::nullopt, false, 0},
      {"mystery-1", "mystery-1", std::nullopt, std::nullopt, false, 0},
      // The lookup uses the whole token, so a qualified alias name is none.
      {"openai/fast", "fast", "openai", "openai", false, 0},
      {"fast", "claude-fast-2", "anthropic", "anthropic", true, 0},
      {"ghost", "ghost", std::nullopt, std::nullopt, true, 1},
  };
  Selection s;
  for (const Case& c : cases) {
    // Calls the resolver directly, so the choice between sources plays no part in these cases.
    LaunchModel model = resolve_model_alias(c.token, LaunchSource::Profile, s.request.aliases, s.rows);
    // The token is kept exactly as given, even where the id is cleaned up: "  Anthropic /
    // claude-x " keeps its spaces here but yields provider "anthropic" and id "claude-x".
    EXPECT_EQ(model.token, c.token);
    EXPECT_EQ(model.model_id, c.model_id) << c.token;
    EXPECT_EQ(model.provider, c.provider) << c.token;
    EXPECT_EQ(model.provider_constraint, c.constraint) << c.token;
    EXPECT_EQ(model.alias != nullptr, c.alias) << c.token;
    EXPECT_EQ(model.warnings.size(), c.warnings) << c.token;
  }
  LaunchModel ghost = resolve_model_alias("ghost", LaunchSource::Cli, s.request.aliases, s.rows);
  EXPECT_EQ(ghost.warnings, Texts{"model alias `ghost` did not resolve from cached catalog; using token as model id"});
  // An alias that finds no catalog row is still attached to the result, and the pointer is the
  // map's own entry, not a copy.
  EXPECT_EQ(ghost.alias, s.request.aliases.find("ghost"));
}

TEST(ModelSelectionTest, ProfilePoliciesYieldFallbacksOnlyWithoutCliModel) {
  Selection s;
  s.request.profile.model = "claude-x";
  // Of these four rules only one fallback remains: the second `fast` is a duplicate, the glob
  // names no single model to launch, and `gpt-5` is marked no_fallback.
  s.request.profile.model_policies = {rule(PolicyMatchKind::Alias, "fast"), rule(PolicyMatchKind::Alias, "fast"),
                                      rule(PolicyMatchKind::ModelGlob, "claude-*"),
                                      rule(PolicyMatchKind::Model, "gpt-5", true)};
  EXPECT_EQ(s.candidate_tokens(s.resolved()), (Texts{"claude-x|profile", "fast|profile-model-policy"}));

  // The same model given on the command line drops the profile's fallbacks, so only the source
  // differs from the case above.
  s.request.model = "claude-x";
  EXPECT_EQ(s.candidate_tokens(s.resolved()), (Texts{"claude-x|cli"}));
}

TEST(ModelSelectionTest, OnlyTheRuleOfThePrimarysKindNamesThePrimary) {
  Selection s;
  s.request.profile.model = "fast";
  // The primary "fast" came through an alias, so the alias rule stands for the primary itself and
  // is not repeated. The model rule with the same text means a literal id and remains as a
  // fallback.
  s.request.profile.model_policies = {rule(PolicyMatchKind::Alias, "fast"), rule(PolicyMatchKind::Model, "fast"),
                                      rule(PolicyMatchKind::Model, "gpt-5")};
  EXPECT_EQ(s.candidate_tokens(s.resolved()),
            (Texts{"fast|profile", "fast|profile-model-policy", "gpt-5|profile-model-policy"}));

  // A primary that is no alias is named by the model rule instead.
  s.request.profile.model = "gpt-5";
  // Now the `gpt-5` model rule is the one dropped. Both "fast" rules stay, one as alias and one as
  // literal id, so the list shows the same text twice.
  EXPECT_EQ(s.candidate_tokens(s.resolved()),
            (Texts{"gpt-5|profile", "fast|profile-model-policy", "fast|profile-model-policy"}));
}

TEST(ModelSelectionTest, FallbackAliasesResolveWhenReached) {
  Selection s;
  s.request.profile.model = "gpt-5";
  s.request.profile.model_policies = {rule(PolicyMatchKind::Alias, "ghost"), rule(PolicyMatchKind::Model, "ghost")};
  ModelCandidates candidates = model_candidates(s.resolved(), s.request, s.rows);
  // The first candidate is the primary. It carries no warning about `ghost`, which shows up only
  // on the fallback that uses it.
  EXPECT_TRUE(candidates.next()->warnings.empty());
  std::optional<LaunchModel> alias = candidates.next();
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->alias, s.request.aliases.find("ghost"));
  EXPECT_EQ(alias->warnings.size(), 1u);
  // The same text under the model kind is a literal id: no alias, no warning.
  std::optional<LaunchModel> literal = candidates.next();
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->alias, nullptr);
  EXPECT_TRUE(literal->warnings.empty());
  // Asked twice on purpose: once the sequence is exhausted, further calls keep returning nothing.
  EXPECT_FALSE(candidates.next());
  EXPECT_FALSE(candidates.next());
}

TEST(ModelSelectionTest, PlaceholderAttemptHoldsOnlyTheModelTexts) {
  routing::RouteTrace trace;
  // Only the token, model id and model source are supplied; the checks below fix what the
  // remaining fields hold. `match_evidence` is the exception among the texts, with "none" instead
  // of an empty string.
  push_route_attempt(trace, "fast", "claude-fast-2", "profile");
  ASSERT_EQ(trace.model_attempts.size(), 1u);
  const routing::ModelAttempt& attempt = trace.model_attempts[0];
  EXPECT_EQ(attempt.model_token, "fast");
  EXPECT_EQ(attempt.canonical_model, "claude-fast-2");
  EXPECT_EQ(attempt.model_source, "profile");
  EXPECT_EQ(attempt.source, "");
  EXPECT_EQ(attempt.selection_kind, "");
  EXPECT_EQ(attempt.harness, "");
  EXPECT_EQ(attempt.match_evidence, "none");
  EXPECT_EQ(attempt.harness_order_position, std::nullopt);
  EXPECT_FALSE(attempt.selected_by_preference);
  EXPECT_TRUE(attempt.candidates_tried.empty());
  EXPECT_TRUE(attempt.assessments.empty());
  EXPECT_TRUE(attempt.diagnostics.empty());
}

// Rules: overlay, then profile, then settings; `alias` rules only for a
// candidate that came through an alias.
TEST(PolicyRuleTest, FirstMatchingRuleWinsInListOrder) {
  Selection s;
  LaunchModel aliased = resolve_model_alias("fast", LaunchSource::Cli, s.request.aliases, s.rows);
  LaunchModel literal = literal_model("fast", LaunchSource::Cli);
  config::AgentOverlay overlay;
  // The first rule names another model, so a match on the second one must report index 1, counted
  // from zero.
  overlay.model_policies = {rule(PolicyMatchKind::Model, "other"), rule(PolicyMatchKind::Alias, "fast")};
  // This glob fits the resolved id claude-fast-2 but not the plain text "fast", so it catches the
  // aliased candidate and misses the literal one.
  s.request.profile.model_policies = {rule(PolicyMatchKind::ModelGlob, "claude-fast-*")};
  std::vector<ModelPolicyRule> settings = {rule(PolicyMatchKind::Model, "fast")};

  // Captures by reference, so the profile rules replaced further down are seen by the later call.
  auto place = [&](const LaunchModel& candidate, const config::AgentOverlay* with) {
    std::optional<MatchedPolicyRule> matched = match_policy_rule(candidate, with, s.request.profile, settings);
    return matched ? std::optional<PolicyRulePlace>(matched->place) : std::nullopt;
  };
  EXPECT_EQ(place(aliased, &overlay), (PolicyRulePlace{PolicyRuleOrigin::Overlay, 1}));
  // Without an overlay the profile glob is reached next and wins before the settings list is
  // looked at.
  EXPECT_EQ(place(aliased, nullptr), (PolicyRulePlace{PolicyRuleOrigin::Profile, 0}));
  // The literal "fast" is no alias: the overlay's alias rule passes it by.
  EXPECT_EQ(place(literal, &overlay), (PolicyRulePlace{PolicyRuleOrigin::Settings, 0}));

  LaunchModel empty = literal_model("", LaunchSource::Unset);
  // Even a `*` glob doesn't match a candidate with an empty model id.
  s.request.profile.model_policies = {rule(PolicyMatchKind::ModelGlob, "*")};
  EXPECT_EQ(place(empty, &overlay), std::nullopt);
}

TEST(PolicyRuleTest, OverrideTextsAreNonBlankTextsTrimmed) {
  MatchedPolicyRule matched{rule(PolicyMatchKind::Model, "m"), {PolicyRuleOrigin::Settings, 2}};
  yamlio::Mapping& override = matched.rule.override;
  // The tag is looked through to the string inside, and trimming also removes U+3000, the
  // ideographic space, not just ASCII blanks.
  override.set("harness", yamlio::Value(yamlio::Tagged("!local", yamlio::Value("  codex \u3000"))));
  override.set("effort", yamlio::Value("   "));
  override.set("autocompact", yamlio::Value(yamlio::Integer::from_unsigned(5)));
  override.set("approval", yamlio::Value(yamlio::Sequence{yamlio::Value("never")}));

  std::optional<OverrideText> harness = policy_override_text(matched, "harness");
  ASSERT_TRUE(harness);
  EXPECT_EQ(harness->text, "codex");
  EXPECT_EQ(harness->source, LaunchSource::SettingsModelPolicy);
  // Each key gives no text for its own reason: "effort" is blank, "autocompact" is an integer,
  // "approval" is a list and "sandbox" was never set.
  for (const char* key : {"effort", "autocompact", "approval", "sandbox"}) {
    EXPECT_EQ(policy_override_text(matched, key).has_value(), false) << key;
  }
  // The reported source follows the place of the match, so changing the origin alone changes the
  // label while the rule stays the same.
  matched.place.origin = PolicyRuleOrigin::Overlay;
  EXPECT_EQ(policy_override_text(matched, "harness")->source, LaunchSource::OverlayModelPolicy);
}

}  // namespace
}  // namespace kivo::build::policy::model_selection_test
