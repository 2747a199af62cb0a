/*
 * Checks how a chain of curation tiers decides which listed models are shown, which unlisted ones
 * are declared, and which declarations draw a warning. Compact tier specs are expanded into tiers,
 * passed with listed rows to the curation call, and each resulting row is flattened to one line of
 * text for comparison. The first test puts one fixed list through many chains. The later ones use
 * small lists of their own, or none, to look at id matching, declared rows and harness scope. The
 * order of a chain matters, since later tiers can override earlier ones.
 */
#include "models/visibility.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tier_rule_builder.hpp"
namespace kivo::models::visibility_test {

using types::Harness;
using Texts = std::vector<std::string>;

// Without a harness the rule applies to every harness. Whether it is a glob follows from the text:
// "gpt-*" is one, "gpt-5" is exact. Model and provider are passed on as written, so case and
// spelling are left for the curation code to handle.
CompiledTierRule rule(std::optional<Harness> harness, std::string model, std::optional<std::string> provider = {}) {
  return test::compiled_rule(harness, std::move(model), std::move(provider));
}

// A tier in short form. The constructor is not explicit and has defaults, so a table row can write
// `{user, {}, {rule(...)}}`, giving scope, show and hide in that order and leaving out the rest.
struct TierSpec {
  TierSpec(TierScope scope_, std::vector<CompiledTierRule> show_ = {}, std::vector<CompiledTierRule> hide_ = {},
           bool inherit_ = true, std::optional<DefaultAction> default_action_ = std::nullopt)
      : scope(scope_),
        show(std::move(show_)),
        hide(std::move(hide_)),
        inherit(inherit_),
        default_action(default_action_) {}

  TierScope scope;
  std::vector<CompiledTierRule> show;
  std::vector<CompiledTierRule> hide;
  // When false, the tiers before this one in the chain are dropped, along with their rules and
  // defaults.
  bool inherit;
  // Nullopt means that the tier states no default, which differs from Show: a project tier with
  // show rules then hides what they do not match, while an explicit Show keeps it visible.
  std::optional<DefaultAction> default_action;
};

CuratedTier tier(const TierSpec& spec) {
  CuratedTier out;
  // Each scope gets a fixed path because warnings begin with the path of the declaring tier; the
  // expected warning texts below rely on these exact strings.
  switch (spec.scope) {
    case TierScope::User:
      out.path = "/cfg/curated.toml";
      break;
    case TierScope::Project:
      out.path = "/p/kivo.curated.toml";
      break;
    case TierScope::Local:
      out.path = "/p/kivo.curated.local.toml";
      break;
  }
  out.scope = spec.scope;
  out.inherit = spec.inherit;
  out.default_action = spec.default_action;
  out.show = spec.show;
  out.hide = spec.hide;
  return out;
}

// Keeps the order of the specs, which becomes the order in which the tiers apply.
std::vector<CuratedTier> tiers(const std::vector<TierSpec>& specs) {
  std::vector<CuratedTier> out;
  for (const TierSpec& spec : specs) {
    out.push_back(tier(spec));
  }
  return out;
}

// The evidence is the same for every row. The described text leaves it out, but the first test
// compares whole rows and so covers it.
PossibleModelRow row(Harness harness, std::string harness_model_id, std::string model_id,
                     std::optional<std::string> provider) {
  PossibleModelRow out;
  out.harness_model_id = std::move(harness_model_id);
  out.model_id = std::move(model_id);
  out.provider = std::move(provider);
  out.harness = harness;
  out.evidence.value = ListingEvidence::Inferred{"2025-01-01"};
  return out;
}

// "harness hmid decision tier origin", with "-" for no tier.
std::string describe(const CuratedModelRow& r) {
  std::string tier_text = "-";
  // No tier means that no rule or default decided the row and it is shown simply because nothing
  // spoke against it.
  if (r.curated.tier) {
    tier_text = *r.curated.tier == TierScope::User ? "user" : *r.curated.tier == TierScope::Project ? "project" : "local";
  }
  // The origin is separate from the decision: "both" is a listed row that some rule matched,
  // "possible" a listed row that none matched, and "declared" a row that exists only through a
  // rule. A row hidden by an allow-list is thus "hidden project possible".
  const char* origin = r.origin == ListRowKind::Possible ? "possible" : r.origin == ListRowKind::Both ? "both" : "declared";
  return std::string(types::descriptor(r.harness).name) + " " + r.harness_model_id + " " +
         (r.curated.decision == Visibility::Shown ? "shown" : "hidden") + " " + tier_text + " " + origin;
}

Texts describe_all(const CurationResult& result) {
  Texts out;
  for (const CuratedModelRow& r : result.rows) {
    out.push_back(describe(r));
  }
  return out;
}

// Built on the first call and shared afterwards. The expected texts line up with these rows by
// position, so adding or moving a row means changing every case below. The rows differ on purpose:
// Codex lists a claude model under openai, Opencode lists gpt-5 only in qualified form, and Cursor
// rows have no provider and use the whole id as model id.
const std::vector<PossibleModelRow>& listed() {
  static const std::vector<PossibleModelRow> rows = {
      row(Harness::Claude, "claude-opus-4-1", "claude-opus-4-1", "anthropic"),
      row(Harness::Claude, "claude-sonnet-4-5", "claude-sonnet-4-5", "anthropic"),
      row(Harness::Codex, "gpt-5", "gpt-5", "openai"),
      row(Harness::Codex, "claude-opus-4-1", "claude-opus-4-1", "openai"),
      row(Harness::Pi, "anthropic/claude-opus-4-1", "claude-opus-4-1", "anthropic"),
      row(Harness::Opencode, "openai/gpt-5", "gpt-5", "openai"),
      row(Harness::Cursor, "anthropic/claude-opus-4-1", "anthropic/claude-opus-4-1", std::nullopt),
      row(Harness::Cursor, "gpt-5", "gpt-5", std::nullopt),
  };
  return rows;
}

TEST(ModelVisibilityTest, DecidesListedRows) {
  struct Case {
    std::string name;
    std::vector<TierSpec> tiers;
    Texts expected;  // one per row of `listed()`
  };
  const auto user = TierScope::User;
  const auto project = TierScope::Project;
  const auto local = TierScope::Local;
  // Within one tier an exact rule beats a glob. Across tiers a later exact show undoes an earlier
  // hide, but a later glob show does not: user hides "gpt-5", project shows "gpt-*", and codex
  // gpt-5 stays hidden by user. That project show also acts as an allow-list, so the other seven
  // rows become hidden; a show in the user tier has no such effect. Exact "Claude-Opus-4.1" is
  // read as "claude-opus-4-1" and matches, while the glob "Claude-Sonnet-4.*" needs a real '.' and
  // misses "claude-sonnet-4-5".
  const std::vector<Case> cases = {
      {"no tier",
       {},
       {"claude claude-opus-4-1 shown - possible", "claude claude-sonnet-4-5 shown - possible",
        "codex gpt-5 shown - possible", "codex claude-opus-4-1 shown - possible",
        "pi anthropic/claude-opus-4-1 shown - possible", "opencode openai/gpt-5 shown - possible",
        "cursor anthropic/claude-opus-4-1 shown - possible", "cursor gpt-5 shown - possible"}},
      {"project exact show is an allow-list",
       {{project, {rule(Harness::Claude, "claude-opus-4-1")}}},
       {"claude claude-opus-4-1 shown project both", "claude claude-sonnet-4-5 hidden project possible",
        "codex gpt-5 hidden project possible", "codex claude-opus-4-1 hidden project possible",
        "pi anthropic/claude-opus-4-1 hidden project possible", "opencode openai/gpt-5 hidden project possible",
        "cursor anthropic/claude-opus-4-1 hidden project possible", "cursor gpt-5 hidden project possible"}},
      {"user exact show is no allow-list",
       {{user, {rule(Harness::Claude, "claude-opus-4-1")}}},
       {"claude claude-opus-4-1 shown user both", "claude claude-sonnet-4-5 shown - possible",
        "codex gpt-5 shown - possible", "codex claude-opus-4-1 shown - possible",
        "pi anthropic/claude-opus-4-1 shown - possible", "opencode openai/gpt-5 shown - possible",
        "cursor anthropic/claude-opus-4-1 shown - possible", "cursor gpt-5 shown - possible"}},
      {"the last default wins",
       {{user, {}, {}, true, DefaultAction::Hide}, {project, {}, {}, true, DefaultAction::Show}},
       {"claude claude-opus-4-1 shown project possible", "claude claude-sonnet-4-5 shown project possible",
        "codex gpt-5 shown project possible", "codex claude-opus-4-1 shown project possible",
        "pi anthropic/claude-opus-4-1 shown project possible", "opencode openai/gpt-5 shown project possible",
        "cursor anthropic/claude-opus-4-1 shown project possible", "cursor gpt-5 shown project possible"}},
      {"a default beats an allow-list",
       {{project, {rule(Harness::Claude, "claude-opus-4-1")}, {}, true, DefaultAction::Show}},
       {"claude claude-opus-4-1 shown project both", "claude claude-sonnet-4-5 shown project possible",
        "codex gpt-5 shown project possible", "codex claude-opus-4-1 shown project possible",
        "pi anthropic/claude-opus-4-1 shown project possible", "opencode openai/gpt-5 shown project possible",
        "cursor anthropic/claude-opus-4-1 shown project possible", "cursor gpt-5 shown project possible"}},
      {"exact hide beats glob show in one tier",
       {{user, {rule(std::nullopt, "*")}, {rule(Harness::Codex, "gpt-5")}}},
       {"claude claude-opus-4-1 shown user both", "claude claude-sonnet-4-5 shown user both",
        "codex gpt-5 hidden user both", "codex claude-opus-4-1 shown user both",
        "pi anthropic/claude-opus-4-1 shown user both", "opencode openai/gpt-5 shown user both",
        "cursor anthropic/claude-opus-4-1 shown user both", "cursor gpt-5 shown user both"}},
      {"exact show beats glob hide in one tier",
       {{user, {rule(Harness::Claude, "claude-opus-4-1")}, {rule(Harness::Claude, "claude-*")}}},
       {"claude claude-opus-4-1 shown user both", "claude claude-sonnet-4-5 hidden user both",
        "codex gpt-5 shown - possible", "codex claude-opus-4-1 shown - possible",
        "pi anthropic/claude-opus-4-1 shown - possible", "opencode openai/gpt-5 shown - possible",
        "cursor anthropic/claude-opus-4-1 shown - possible", "cursor gpt-5 shown - possible"}},
      {"a later glob show keeps an earlier hide",
       {{user, {}, {rule(Harness::Codex, "gpt-5")}}, {project, {rule(Harness::Codex, "gpt-*")}}},
       {"claude claude-opus-4-1 hidden project possible", "claude claude-sonnet-4-5 hidden project possible",
        "codex gpt-5 hidden user both", "codex claude-opus-4-1 hidden project possible",
        "pi anthropic/claude-opus-4-1 hidden project possible", "opencode openai/gpt-5 hidden project possible",
        "cursor anthropic/claude-opus-4-1 hidden project possible", "cursor gpt-5 hidden project possible"}},
      {"a later exact show undoes an earlier hide",
       {{user, {}, {rule(Harness::Codex, "gpt-5")}}, {local, {rule(Harness::Codex, "gpt-5")}, {}, true, DefaultAction::Show}},
       {"claude claude-opus-4-1 shown local possible", "claude claude-sonnet-4-5 shown local possible",
        "codex gpt-5 shown local both", "codex claude-opus-4-1 shown local possible",
        "pi anthropic/claude-opus-4-1 shown local possible", "opencode openai/gpt-5 shown local possible",
        "cursor anthropic/claude-opus-4-1 shown local possible", "cursor gpt-5 shown local possible"}},
      {"a local tier that does not inherit drops the others",
       {{user, {}, {rule(std::nullopt, "*")}},
        {project, {rule(Harness::Claude, "claude-opus-4-1")}, {}, true, DefaultAction::Hide},
        {local, {}, {}, false}},
       {"claude claude-opus-4-1 shown - possible", "claude claude-sonnet-4-5 shown - possible",
        "codex gpt-5 shown - possible", "codex claude-opus-4-1 shown - possible",
        "pi anthropic/claude-opus-4-1 shown - possible", "opencode openai/gpt-5 shown - possible",
        "cursor anthropic/claude-opus-4-1 shown - possible", "cursor gpt-5 shown - possible"}},
      {"exact rules read '.' as '-' and ignore case, globs keep the '.'",
       {{user, {}, {rule(std::nullopt, "Claude-Opus-4.1"), rule(std::nullopt, "Claude-Sonnet-4.*")}}},
       {"claude claude-opus-4-1 hidden user both", "claude claude-sonnet-4-5 shown - possible",
        "codex gpt-5 shown - possible", "codex claude-opus-4-1 hidden user both",
        "pi anthropic/claude-opus-4-1 hidden user both", "opencode openai/gpt-5 shown - possible",
        "cursor anthropic/claude-opus-4-1 shown - possible", "cursor gpt-5 shown - possible"}},
      {"a provider rule needs the row's provider",
       {{user, {}, {rule(std::nullopt, "gpt-5", "OpenAI-Codex")}}},
       {"claude claude-opus-4-1 shown - possible", "claude claude-sonnet-4-5 shown - possible",
        "codex gpt-5 hidden user both", "codex claude-opus-4-1 shown - possible",
        "pi anthropic/claude-opus-4-1 shown - possible", "opencode openai/gpt-5 hidden user both",
        "cursor anthropic/claude-opus-4-1 shown - possible", "cursor gpt-5 shown - possible"}},
      {"a qualified model names native rows of its provider and listed ids elsewhere",
       {{user, {}, {rule(std::nullopt, "anthropic/claude-opus-4-1")}}},
       {"claude claude-opus-4-1 hidden user both", "claude claude-sonnet-4-5 shown - possible",
        "codex gpt-5 shown - possible", "codex claude-opus-4-1 shown - possible",
        "pi anthropic/claude-opus-4-1 hidden user both", "opencode openai/gpt-5 shown - possible",
        "cursor anthropic/claude-opus-4-1 hidden user both", "cursor gpt-5 shown - possible"}},
      {"a listed harness model id picks only that row",
       // cursor lists "gpt-5" as an id, so there the rule matches that id
       // only; opencode lists none, so its row matches by model id.
       {{user, {}, {rule(std::nullopt, "gpt-5")}}},
       {"claude claude-opus-4-1 shown - possible", "claude claude-sonnet-4-5 shown - possible",
        "codex gpt-5 hidden user both", "codex claude-opus-4-1 shown - possible",
        "pi anthropic/claude-opus-4-1 shown - possible", "opencode openai/gpt-5 hidden user both",
        "cursor anthropic/claude-opus-4-1 shown - possible", "cursor gpt-5 hidden user both"}},
  };
  const std::vector<PossibleModelRow>& rows = listed();
  for (const Case& c : cases) {
    std::vector<CuratedTier> chain = tiers(c.tiers);
    // The nullopt leaves all harnesses enabled, so the tiers alone decide.
    CurationResult result = curate_model_rows(chain, rows, std::nullopt);
    EXPECT_EQ(describe_all(result), c.expected) << c.name;
    EXPECT_TRUE(result.warnings.empty()) << c.name;
    // Bounded by both sizes: a result of the wrong length has already failed the text comparison
    // above, and this loop must not read past the end of either list.
    for (std::size_t i = 0; i < result.rows.size() && i < rows.size(); ++i) {
      // Each result carries its listed row unchanged and at the same position, even when the row
      // is hidden.
      EXPECT_EQ(result.rows[i].possible, rows[i]) << c.name;
    }
  }
}

TEST(ModelVisibilityTest, HarnessModelHitsNarrowAnExactRuleToTheListedId) {
  // Both pi rows have the model id gpt-5; only one lists "openai/gpt-5".
  const std::vector<PossibleModelRow> rows = {
      row(Harness::Pi, "openai/gpt-5", "gpt-5", "openai"),
      row(Harness::Pi, "azure/gpt-5", "gpt-5", "azure"),
  };
  // The rule's text equals a listed harness id, so it applies to that id only, and the azure row
  // with the same model id is untouched.
  std::vector<CuratedTier> chain = tiers({{TierScope::User, {}, {rule(Harness::Pi, "openai/gpt-5")}}});
  EXPECT_EQ(describe_all(curate_model_rows(chain, rows, std::nullopt)),
            (Texts{"pi openai/gpt-5 hidden user both", "pi azure/gpt-5 shown - possible"}));
  // No pi row has the harness id "gpt-5", so the rule falls back to the model id and hides both
  // rows.
  chain = tiers({{TierScope::User, {}, {rule(Harness::Pi, "gpt-5")}}});
  EXPECT_EQ(describe_all(curate_model_rows(chain, rows, std::nullopt)),
            (Texts{"pi openai/gpt-5 hidden user both", "pi azure/gpt-5 hidden user both"}));
}

// Adds the resolved model id and provider, which is where a declared row shows how its rule was
// split. The " listed" suffix appears only if the row carries a listed counterpart.
std::string describe_declared(const CuratedModelRow& r) {
  return describe(r) + " model=" + r.model_id + " provider=" + r.provider.value_or("-") +
         (r.possible ? " listed" : "");
}

TEST(ModelVisibilityTest, DeclaresShownModelsThatNoHarnessLists) {
  const std::vector<PossibleModelRow> rows = {row(Harness::Claude, "claude-opus-4-1", "claude-opus-4-1", "anthropic")};
  // Not every show rule yields a row. The Claude rule names a listed model, so it only decides
  // that row, and "gpt-7" has no harness, so there is nothing to declare it for; neither draws a
  // warning.
  std::vector<CuratedTier> chain = tiers({
      {TierScope::Project,
       {rule(Harness::Pi, "xai/grok-4"), rule(Harness::Claude, "claude-opus-4-1"), rule(Harness::Codex, "gpt-6"),
        rule(Harness::Cursor, "sonic"), rule(Harness::Opencode, "kimi-k2", "moonshot"), rule(std::nullopt, "gpt-7")}},
      // The same declaration again in a later tier adds no second row.
      {TierScope::Local, {rule(Harness::Pi, "XAI/Grok-4")}},
  });
  CurationResult result = curate_model_rows(chain, rows, std::nullopt);
  EXPECT_EQ(result.warnings, Texts{});
  Texts described;
  for (const CuratedModelRow& r : result.rows) {
    described.push_back(describe_declared(r));
  }
  // Listed rows come first, then the declared ones in the order of their rules. Codex fills in its
  // native provider, so "gpt-6" gets "openai". Opencode joins provider and model into
  // "moonshot/kimi-k2". Cursor has no provider to give. "XAI/Grok-4" is the same declaration as
  // "xai/grok-4", and the row keeps the first spelling.
  EXPECT_EQ(described, (Texts{
                           "claude claude-opus-4-1 shown project both model=claude-opus-4-1 provider=anthropic listed",
                           // The later tier's show decides the declared row's tier.
                           "pi xai/grok-4 shown local declared model=grok-4 provider=xai",
                           "codex gpt-6 shown project declared model=gpt-6 provider=openai",
                           "cursor sonic shown project declared model=sonic provider=-",
                           "opencode moonshot/kimi-k2 shown project declared model=kimi-k2 provider=moonshot",
                       }));
}

TEST(ModelVisibilityTest, DeclarationHiddenByALaterTierIsDroppedSilently) {
  std::vector<CuratedTier> chain = tiers({
      {TierScope::Project, {rule(Harness::Pi, "xai/grok-4")}},
      {TierScope::Local, {}, {rule(Harness::Pi, "xai/grok-4")}},
  });
  // The project tier alone declares the row.
  CurationResult result = curate_model_rows(std::span<const CuratedTier>(chain).first(1), {}, std::nullopt);
  // Stops the test before the index below could read from an empty vector.
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(describe_declared(result.rows[0]), "pi xai/grok-4 shown project declared model=grok-4 provider=xai");

  // With the whole chain the local hide wins over the project show. A listed row would stay in the
  // result marked as hidden; a declared one has no listing behind it and disappears.
  result = curate_model_rows(chain, {}, std::nullopt);
  EXPECT_TRUE(result.rows.empty());
  EXPECT_TRUE(result.warnings.empty());
}

// Covers four contradictions between a rule's harness, its provider field and a provider written
// into the model. A rule that fails this way must give exactly one warning and no row.
TEST(ModelVisibilityTest, WarnsAboutDeclarationsThatCannotBeHonoured) {
  struct Case {
    CompiledTierRule rule;
    std::string warning;
  };
  // The Claude and Codex cases differ in where the wrong provider stands: in the provider field
  // for "gpt-5", in the model's prefix for "anthropic/claude-opus-4-1". In the Pi case either
  // provider would do alone, but "openai" and "xai" disagree.
  const std::vector<Case> cases = {
      {rule(Harness::Cursor, "sonic", "xai"), "/p/kivo.curated.toml: Cursor declaration `sonic` cannot have a provider"},
      {rule(Harness::Claude, "gpt-5", "openai"),
       "/p/kivo.curated.toml: declared claude model `gpt-5` has a provider incompatible with its native harness"},
      {rule(Harness::Codex, "anthropic/claude-opus-4-1"),
       "/p/kivo.curated.toml: declared codex model `anthropic/claude-opus-4-1` has a qualified provider incompatible "
       "with its native harness"},
      {rule(Harness::Pi, "openai/gpt-5", "xai"),
       "/p/kivo.curated.toml: declared pi model `openai/gpt-5` has conflicting provider and qualified model values"},
  };
  for (const Case& c : cases) {
    // A project tier in every case, so each expected text starts with that tier's path.
    std::vector<CuratedTier> chain = tiers({{TierScope::Project, {c.rule}}});
    CurationResult result = curate_model_rows(chain, {}, std::nullopt);
    EXPECT_TRUE(result.rows.empty()) << c.warning;
    EXPECT_EQ(result.warnings, Texts{c.warning});
  }
}

TEST(ModelVisibilityTest, ScopeWarningIsGivenOncePerDeclaration) {
  // Project and local declare the same opencode model in different case, which must count as one
  // declaration when warnings are given.
  std::vector<CuratedTier> chain = tiers({
      {TierScope::Project, {rule(Harness::Opencode, "openai/gpt-5"), rule(Harness::Claude, "claude-opus-9")}},
      {TierScope::Local, {rule(Harness::Opencode, "OpenAI/GPT-5")}},
  });
  CurationResult result = curate_model_rows(chain, {}, std::set<Harness>{Harness::Claude});
  // The single warning names the project path and the lower-case spelling, so it comes from the
  // first of the two declarations.
  EXPECT_EQ(result.warnings,
            Texts{"/p/kivo.curated.toml: declared opencode model `openai/gpt-5` is outside the enabled harness scope"});
  // Only the Claude declaration is within the enabled set; the opencode one leaves a warning but
  // no row.
  EXPECT_EQ(describe_all(result), Texts{"claude claude-opus-9 shown project declared"});

  // An empty permitted set permits none.
  result = curate_model_rows(chain, {}, std::set<Harness>{});
  // One warning is for the opencode declaration, still counted once, and one is for the Claude
  // model, which is now out of scope as well.
  EXPECT_EQ(result.warnings.size(), 2u);
  EXPECT_TRUE(result.rows.empty());
}

TEST(ModelVisibilityTest, DeclarationOfAListedIdIsNoSecondRow) {
  // The rule matches no listed row (neither "xai/grok-4" nor "grok-4-fast"
  // is "grok-4"), but the row it declares is the listed one.
  const std::vector<PossibleModelRow> rows = {row(Harness::Pi, "xai/grok-4", "grok-4-fast", "xai")};
  // Provider "XAI" and model "grok-4" combine to the id "xai/grok-4", which is already listed, so
  // no declared row is added.
  std::vector<CuratedTier> chain = tiers({{TierScope::Project, {rule(Harness::Pi, "grok-4", "XAI")}}});
  CurationResult result = curate_model_rows(chain, rows, std::nullopt);
  // The row is hidden because a project show rule acts as an allow-list even if it matches no
  // listed row, and its origin stays "possible" for want of a match.
  EXPECT_EQ(describe_all(result), Texts{"pi xai/grok-4 hidden project possible"});
  EXPECT_TRUE(result.warnings.empty());
}

}  // namespace kivo::models::visibility_test
