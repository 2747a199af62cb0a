/*
 * Checks how an agent profile's model settings become the one model id written for each harness.
 * The profile yields ordered candidates, each token is resolved through aliases and providers, and
 * the router is asked about it for a single harness until one answer is usable. Answers are
 * remembered in the router, so tests that count questions depend on the order of their calls. A
 * fake router supplies the routes and records what it was asked. The last test covers the step
 * above, where a selection decides which harnesses get an entry.
 */
#include "compiler/native_agents/compile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/compiler/native_router_fake.hpp"
#include "unit/compiler/profile_text.hpp"

namespace kivo::compiler::native_agents {
namespace {

using testing::Asked;
using testing::fake_router;
using testing::Route;
using types::Harness;
using types::TargetHarness;
using Models = HarnessModels;
using agents::testing::profile_of;

models::CachedModel row(std::string id, std::string provider = "Anthropic") {
  models::CachedModel model;
  model.id = std::move(id);
  model.provider = std::move(provider);
  return model;
}

models::ModelAlias pinned(std::string model, std::optional<std::string> provider,
                          std::optional<std::string> default_effort = std::nullopt) {
  models::ModelAlias alias;
  alias.default_effort = std::move(default_effort);
  alias.spec = models::AliasSpec{models::AliasSpec::Pinned{std::move(model), std::move(provider)}};
  return alias;
}

// Writes each candidate as its token plus `@` and the numeric value of its harness, if it has one.
// The expected strings thus rest on the enum's values: 1 is Codex and 3 is Cursor.
std::vector<std::string> tokens_of(const std::vector<ModelCandidate>& candidates) {
  std::vector<std::string> out;
  for (const ModelCandidate& candidate : candidates) {
    out.push_back(candidate.token + (candidate.harness ? "@" + std::to_string(static_cast<int>(*candidate.harness)) : ""));
  }
  return out;
}

TEST(NativeCompileTest, CandidatesAreTheModelThenEachPolicyWithGlobsInCatalogOrder) {
  const std::vector<models::CachedModel> catalog = {row("claude-b"), row("gpt-5", "OpenAI"), row("claude-a")};
  agents::AgentProfile profile = profile_of(
      "model: '  opus  '\n"
      "model-policies:\n"
      "  - match: {model: gpt-5}\n    override: {harness: ' CODEX '}\n"
      "  - match: {alias: fast}\n    override: {harness: nowhere}\n"
      "  - match: {model-glob: 'claude-*'}\n    override: {harness: !t cursor}\n"
      "  - match: {model-glob: 'gemini-*'}\n");
  // The harness of an override is trimmed, read in either case and accepted with a YAML tag, and
  // the unknown `nowhere` leaves `fast` unconstrained. `claude-*` expands to `claude-b` before
  // `claude-a`, as in the catalog, and `gemini-*` matches nothing and adds nothing.
  EXPECT_EQ(tokens_of(model_candidates(profile, catalog, true)),
            (std::vector<std::string>{"opus", "gpt-5@1", "fast", "claude-b@3", "claude-a@3"}));
  // With the last argument false the policies are left out and only the profile's own model
  // remains.
  EXPECT_EQ(tokens_of(model_candidates(profile, catalog, false)), std::vector<std::string>{"opus"});
  // Globs can only expand to catalog rows, so an empty catalog drops them while exact models and
  // aliases stay.
  EXPECT_EQ(tokens_of(model_candidates(profile, {}, true)), (std::vector<std::string>{"opus", "gpt-5@1", "fast"}));
  EXPECT_TRUE(model_candidates(profile_of("model: '   '\n"), catalog, true).empty());
}

TEST(NativeCompileTest, ResolvesTokensThroughAliasesAndProviders) {
  models::AliasTable aliases;
  aliases.insert_or_assign("fast", pinned("gpt-5-mini", " OpenAI "));
  aliases.insert_or_assign("bare", pinned("mystery-1", std::nullopt));
  models::ModelAlias lost;
  lost.spec = models::AliasSpec{models::AliasSpec::AutoResolve{{"nothing-*"}, {}, {}}};
  aliases.insert_or_assign("lost", lost);
  const std::vector<models::CachedModel> catalog = {row("claude-sonnet-4-5")};

  auto fast = resolve_model_token(aliases, catalog, "fast");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->model_id, "gpt-5-mini");
  // The constraint is trimmed and in lower case for matching, unlike the provider field below.
  EXPECT_EQ(fast->provider_constraint, "openai");
  EXPECT_EQ(fast->provider, " OpenAI ");  // the alias's provider as written
  EXPECT_EQ(fast->alias, aliases.find("fast"));
  EXPECT_FALSE(fast->explicit_provider);

  // A slash in the token splits provider from model, with spaces around both removed, and only
  // this form sets `explicit_provider`.
  auto qualified = resolve_model_token(aliases, catalog, " anthropic / claude-x ");
  ASSERT_TRUE(qualified);
  EXPECT_EQ(qualified->model_id, "claude-x");
  EXPECT_EQ(qualified->provider, "anthropic");
  EXPECT_EQ(qualified->provider_constraint, "anthropic");
  EXPECT_TRUE(qualified->explicit_provider);

  auto plain = resolve_model_token(aliases, catalog, "gpt-5");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->provider, "openai");  // guessed from the id
  // A guessed provider is information only and must not narrow the routing.
  EXPECT_EQ(plain->provider_constraint, std::nullopt);

  auto unknown = resolve_model_token(aliases, catalog, "bare");
  ASSERT_TRUE(unknown);
  // No provider in the alias and none to be guessed from `mystery-1`: the token still resolves.
  EXPECT_EQ(unknown->provider, std::nullopt);

  // An alias whose patterns match no catalog row fails as a whole, as does a blank token.
  EXPECT_FALSE(resolve_model_token(aliases, catalog, "lost"));
  EXPECT_FALSE(resolve_model_token(aliases, catalog, "  "));
}

TEST(NativeCompileTest, RoutesEachCandidateForTheOneHarnessWithItsProviders) {
  models::AliasTable aliases;
  aliases.insert_or_assign("fast", pinned("gpt-5-mini", "openai"));
  auto [router, fake] = fake_router({}, aliases);
  // A route is keyed by model and harness name, and a pair without an entry counts as not routed.
  fake->routes[{"gpt-5-mini", "codex"}] = Route{};
  fake->routes[{"claude-x", "claude"}] = Route{};

  EXPECT_EQ(compile_native(router, profile_of("model: fast\n"), TargetHarness::Codex, true), "gpt-5-mini");
  EXPECT_EQ(compile_native(router, profile_of("model: anthropic/claude-x\n"), TargetHarness::Claude, true),
            "claude-x");
  // The router sees the resolved model, never the alias name `fast`. The alias's provider arrives
  // in both provider slots, while one written in the token arrives only in the second.
  EXPECT_EQ(fake->asked, (std::vector<Asked>{{"gpt-5-mini", {Harness::Codex}, "openai", "openai"},
                                             {"claude-x", {Harness::Claude}, std::nullopt, "anthropic"}}));
  // Routed elsewhere, or nowhere: no model.
  EXPECT_EQ(compile_native(router, profile_of("model: claude-x\n"), TargetHarness::Codex, true), std::nullopt);
  EXPECT_EQ(compile_native(router, profile_of("{}\n"), TargetHarness::Claude, true), std::nullopt);
}

TEST(NativeCompileTest, APolicyConstrainedToAnotherHarnessIsNotTried) {
  auto [router, fake] = fake_router();
  fake->routes[{"gpt-5", "codex"}] = Route{};
  // This route would succeed for Claude, so `claude-y` below can only win because the constraint
  // skips `gpt-5` beforehand.
  fake->routes[{"gpt-5", "claude"}] = Route{};
  fake->routes[{"claude-y", "claude"}] = Route{};
  agents::AgentProfile profile = profile_of(
      "model-policies:\n"
      "  - match: {model: gpt-5}\n    override: {harness: codex}\n"
      "  - match: {model: claude-y}\n");
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Claude, true), "claude-y");
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Codex, true), "gpt-5");
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Codex, false), std::nullopt);
  // Three calls but two questions. The skipped policy is not asked about, the search for Codex
  // stops at its first success, and without policies there is no candidate at all.
  ASSERT_EQ(fake->asked.size(), 2u);
  EXPECT_EQ(fake->asked[0].token, "claude-y");
  EXPECT_EQ(fake->asked[1].token, "gpt-5");
}

TEST(NativeCompileTest, ClaudeAndCodexTakeAPassthroughRouteAndTheListingHarnessesDoNot) {
  auto [router, fake] = fake_router();
  for (const char* harness : {"claude", "codex", "cursor", "pi"}) {
    // The same passthrough route is given to all four, so the different results come from the
    // harness alone.
    fake->routes[{"m-1", harness}] = Route{routing::MatchEvidence::Passthrough, std::nullopt};
  }
  agents::AgentProfile profile = profile_of("model: m-1\n");
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Claude, true), "m-1");
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Codex, true), "m-1");
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Cursor, true), std::nullopt);
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Pi, true), std::nullopt);
}

TEST(NativeCompileTest, CursorGetsTheSlugOfItsEffort) {
  models::AliasTable aliases;
  aliases.insert_or_assign("quick", pinned("gpt-5", "openai", "low"));
  auto [router, fake] = fake_router({}, aliases);
  fake->routes[{"gpt-5", "cursor"}] = Route{};

  // Without a listing the model itself.
  EXPECT_EQ(compile_native(router, profile_of("model: gpt-5\neffort: high\n"), TargetHarness::Cursor, true), "gpt-5");

  // A second router starts with its own memo and its own list of questions, so the count of four
  // below covers only the calls made on it.
  auto [listed, listed_fake] = fake_router({}, aliases);
  listed_fake->routes[{"gpt-5", "cursor"}] = Route{};
  listed_fake->listing = harness::probe::CursorProbeResult{{"gpt-5", "gpt-5-high", "gpt-5-low"}, true, std::nullopt};
  EXPECT_EQ(compile_native(listed, profile_of("model: gpt-5\neffort: high\n"), TargetHarness::Cursor, true),
            "gpt-5-high");
  // No effort: the alias's default, else medium (the bare slug).
  EXPECT_EQ(compile_native(listed, profile_of("model: quick\n"), TargetHarness::Cursor, true), "gpt-5-low");
  // Without an effort from the profile or an alias, medium applies, and its slug has no suffix.
  EXPECT_EQ(compile_native(listed, profile_of("model: gpt-5\n"), TargetHarness::Cursor, true), "gpt-5");
  // An effort the listing lacks keeps the model.
  EXPECT_EQ(compile_native(listed, profile_of("model: gpt-5\neffort: xhigh\n"), TargetHarness::Cursor, true), "gpt-5");
  // The effort is part of the question: four distinct ones, four routes.
  EXPECT_EQ(listed_fake->asked.size(), 4u);
  // The key holds the token as the profile has it, not the model behind the alias, together with
  // the effort that came from the alias.
  EXPECT_EQ(listed.memo.count(CompileMemoKey{"quick", "cursor", "low"}), 1u);
  // Only Cursor takes the effort into the key.
  listed_fake->routes[{"gpt-5", "codex"}] = Route{};
  // Codex gets the bare model although the profile asks for high.
  EXPECT_EQ(compile_native(listed, profile_of("model: gpt-5\neffort: high\n"), TargetHarness::Codex, true), "gpt-5");
  EXPECT_EQ(listed.memo.count(CompileMemoKey{"gpt-5", "codex", std::nullopt}), 1u);
}

TEST(NativeCompileTest, CursorTriesItsOwnNameOfTheNewClaudeModels) {
  auto [router, fake] = fake_router();
  fake->routes[{"claude-4.6-sonnet", "cursor"}] = Route{};
  fake->routes[{"claude-4.6-sonnet", "claude"}] = Route{};
  agents::AgentProfile profile = profile_of("model: Claude-Sonnet-4-6\n");
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Cursor, true), "claude-4.6-sonnet");
  // A route for the Cursor spelling exists here too, but Claude is not offered that spelling and
  // so finds nothing.
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Claude, true), std::nullopt);
  std::vector<std::string> tokens;
  for (const Asked& asked : fake->asked) {
    tokens.push_back(asked.token);
  }
  // Cursor asks for the name as written first and its own spelling second. The third question is
  // Claude's single one.
  EXPECT_EQ(tokens, (std::vector<std::string>{"Claude-Sonnet-4-6", "claude-4.6-sonnet", "Claude-Sonnet-4-6"}));
}

TEST(NativeCompileTest, OpenCodeNeedsAProviderInItsModelId) {
  auto [router, fake] = fake_router();
  fake->routes[{"claude-sonnet-4-5", "opencode"}] = Route{};
  fake->routes[{"claude-x", "opencode"}] = Route{};
  fake->routes[{"kimi", "opencode"}] = Route{routing::MatchEvidence::Confirmed, "moonshot/kimi-k2"};
  // A bare id finds no provider, and the next candidate is tried.
  agents::AgentProfile profile = profile_of(
      "model: claude-sonnet-4-5\n"
      "model-policies:\n  - match: {model: anthropic/claude-x}\n");
  // The first candidate has a route but no provider to put in front, so the search goes on to the
  // policy, whose token brings `anthropic` along.
  EXPECT_EQ(compile_native(router, profile, TargetHarness::Opencode, true), "anthropic/claude-x");
  EXPECT_EQ(compile_native(router, profile_of("model: claude-sonnet-4-5\n"), TargetHarness::Opencode, true),
            std::nullopt);
  // The listing's slug names its provider.
  EXPECT_EQ(compile_native(router, profile_of("model: kimi\n"), TargetHarness::Opencode, true), "moonshot/kimi-k2");
}

TEST(NativeCompileTest, EachQuestionIsRoutedOncePerCommandFailuresIncluded) {
  auto [router, fake] = fake_router();
  fake->routes[{"claude-x", "claude"}] = Route{};
  agents::AgentProfile shared = profile_of("model: claude-x\n");
  agents::AgentProfile doomed = profile_of("model: nowhere-1\n");
  // Three agents with two distinct questions make six calls, but only the first round reaches the
  // router.
  for (int agent = 0; agent < 3; ++agent) {
    EXPECT_EQ(compile_native(router, shared, TargetHarness::Claude, true), "claude-x");
    EXPECT_EQ(compile_native(router, doomed, TargetHarness::Claude, true), std::nullopt);
  }
  EXPECT_EQ(fake->asked.size(), 2u);
  // A remembered failure is final even when the route would now succeed.
  fake->routes[{"nowhere-1", "claude"}] = Route{};
  EXPECT_EQ(compile_native(router, doomed, TargetHarness::Claude, true), std::nullopt);
  EXPECT_EQ(fake->asked.size(), 2u);
  // The harness is part of the key, so the failure remembered for Claude does not answer for Codex
  // and a third question goes out.
  EXPECT_EQ(compile_native(router, doomed, TargetHarness::Codex, true), std::nullopt);
  EXPECT_EQ(fake->asked.size(), 3u);
}

TEST(NativeCompileTest, TheSelectionDecidesWhichHarnessesAreListed) {
  auto [router, fake] = fake_router();
  fake->routes[{"claude-x", "claude"}] = Route{};
  fake->routes[{"gpt-5", "codex"}] = Route{};
  agents::AgentProfile profile = profile_of(
      "model: claude-x\n"
      "model-policies:\n  - match: {model: gpt-5}\n");
  const std::vector<TargetHarness> targets = {TargetHarness::Claude, TargetHarness::Codex, TargetHarness::Cursor};
  const NativeAgentSelection full{NativeAgentSelection::Full{}};
  // A full selection gives each target an entry, and one without a model, like Cursor here, stays
  // in the list empty. Codex gets its model from the policy although the agent is not named for
  // fan-out.
  EXPECT_EQ(compile_agent(profile, "a", full, {}, std::nullopt, targets, &router),
            (Models{{TargetHarness::Claude, "claude-x"}, {TargetHarness::Codex, "gpt-5"}, {TargetHarness::Cursor, {}}}));
  // The optional list narrows the targets further.
  EXPECT_EQ(compile_agent(profile, "a", full, {}, std::vector<TargetHarness>{TargetHarness::Cursor}, targets, &router),
            (Models{{TargetHarness::Cursor, {}}}));
  EXPECT_EQ(compile_agent(profile_of("{}\n"), "a", full, {}, std::nullopt, targets, &router),
            (Models{{TargetHarness::Claude, {}}, {TargetHarness::Codex, {}}, {TargetHarness::Cursor, {}}}));

  // Copies: only the copy harnesses whose model routes; the policies only
  // for fan-out agents.
  const NativeAgentSelection copies{
      NativeAgentSelection::Selective{config::AgentCopySet{{Harness::Codex, Harness::Claude, Harness::Pi}, false}}};
  const std::vector<std::string> fanout = {"LEAD"};
  // `worker` is not a fan-out agent, so only `claude-x` is tried. Codex has no route for it and is
  // left out entirely, where a full selection would list it empty.
  EXPECT_EQ(compile_agent(profile, "worker", copies, fanout, std::nullopt, targets, &router),
            (Models{{TargetHarness::Claude, "claude-x"}}));
  // `lead` matches `LEAD` whatever the case, so the policy is tried as well and Codex gains
  // `gpt-5`.
  EXPECT_EQ(compile_agent(profile, "lead", copies, fanout, std::nullopt, targets, &router),
            (Models{{TargetHarness::Codex, "gpt-5"}, {TargetHarness::Claude, "claude-x"}}));
  // The flag true makes the agent fan out without being named, so the empty name list does not
  // matter.
  const NativeAgentSelection all_fanout{
      NativeAgentSelection::Selective{config::AgentCopySet{{Harness::Codex}, true}}};
  EXPECT_EQ(compile_agent(profile, "worker", all_fanout, {}, std::nullopt, targets, &router),
            (Models{{TargetHarness::Codex, "gpt-5"}}));

  // Off gives no entries and works with a null router.
  EXPECT_TRUE(compile_agent(profile, "a", NativeAgentSelection{NativeAgentSelection::Off{}}, {}, std::nullopt, targets,
                            nullptr)
                  .empty());
}

}  // namespace
}  // namespace kivo::compiler::native_agents
