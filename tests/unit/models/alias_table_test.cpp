/*
 * Checks how alias tables from the project, its packages and the built-ins are merged, and how one
 * alias then becomes a model id, a provider and JSON. Small builders make aliases whose
 * description records their origin, and two flattening helpers turn a table into ordered strings,
 * so one comparison shows both which declaration won and where it sits. Merging is tested first,
 * then provider detection, then resolution against catalogue rows. Within a test the same
 * diagnostics list is passed to several calls, so it has to be cleared wherever a later count must
 * start from zero.
 */
#include "models/alias_table.hpp"

#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "models/alias_resolution.hpp"
#include "models/resolved_alias_json.hpp"
#include "support/json_text.hpp"

namespace kivo::models::alias_table_test {

using Texts = std::vector<std::string>;

// Leaving the provider out stores nullopt, which is not the same as a blank text: further down, a
// provider of two spaces is declared as "" while a missing one is declared as nullopt.
ModelAlias pinned(std::string model, std::optional<std::string> provider = std::nullopt) {
  ModelAlias alias;
  alias.spec.value = AliasSpec::Pinned{std::move(model), std::move(provider)};
  return alias;
}

// The provider comes before exclude in the parameters, but AutoResolve is filled as match,
// exclude, provider, so the last two change places in the initialiser.
ModelAlias automatic(Texts match, std::optional<std::string> provider = std::nullopt, Texts exclude = {}) {
  ModelAlias alias;
  alias.spec.value = AliasSpec::AutoResolve{std::move(match), std::move(exclude), std::move(provider)};
  return alias;
}

// A pinned alias whose description names where it came from.
ModelAlias from(const std::string& origin) {
  ModelAlias alias = pinned("m-" + origin);
  // entries() prints the description and not the model, so the origin has to be stored here for a
  // merge test to see which declaration won.
  alias.description = origin;
  return alias;
}

// "name=description" for each entry, in table order.
Texts entries(const AliasTable& table) {
  Texts out;
  for (const auto& [name, alias] : table) {
    // An alias without a description shows up as "name=?", so it fails a comparison readably
    // instead of throwing.
    out.push_back(name + "=" + alias.description.value_or("?"));
  }
  return out;
}

// Used where built-in aliases may appear, because their descriptions are not fixed by these tests;
// table order still counts.
Texts names(const AliasTable& table) {
  Texts out;
  for (const auto& entry : table) {
    out.push_back(entry.first);
  }
  return out;
}

CachedModel catalog_row(std::string id, std::string provider, std::optional<std::string> date = std::nullopt) {
  CachedModel out;
  out.id = std::move(id);
  out.provider = std::move(provider);
  out.release_date = std::move(date);
  return out;
}

// Vectors compare position by position, so this pins the order of the built-ins as well as their
// names.
const Texts k_builtin_names = {"opus", "sonnet", "haiku", "codex", "gpt", "gemini"};

// The direct merge and the two-step route, collecting the packages and then laying the project
// over them, must give the same table. Name `b` is declared on both sides to show that the project
// wins.
TEST(AliasTableTest, PackageAndProjectAliasesThroughTheThreeBuilders) {
  std::vector<PackageAliases> packages = {{"pkg", AliasTable{{"a", from("pkg")}, {"b", from("pkg")}}}};
  AliasTable project{{"b", from("project")}, {"c", from("project")}};

  Diagnostics diagnostics;
  EXPECT_EQ(entries(merge_dependency_aliases(project, packages, diagnostics)),
            (Texts{"a=pkg", "b=project", "c=project"}));
  EXPECT_TRUE(diagnostics.empty());

  // Collecting knows nothing of the project, so `b` is still the package's here; the override
  // happens in build_alias_table.
  AliasTable lock = collect_dependency_aliases(packages);
  EXPECT_EQ(entries(lock), (Texts{"a=pkg", "b=pkg"}));
  EXPECT_EQ(entries(build_alias_table(lock, &project)), (Texts{"a=pkg", "b=project", "c=project"}));
  EXPECT_EQ(entries(build_alias_table(lock, nullptr)), (Texts{"a=pkg", "b=pkg"}));
}

TEST(AliasTableTest, FirstPackageWinsWithOneWarningPerLaterPackage) {
  std::vector<PackageAliases> packages = {{"P1", AliasTable{{"fast", from("P1")}}},
                                          {"P2", AliasTable{{"fast", from("P2")}, {"slow", from("P2")}}}};
  Diagnostics diagnostics;
  AliasTable table = merge_dependency_aliases({}, packages, diagnostics);
  EXPECT_EQ(entries(table), (Texts{"fast=P1", "slow=P2"}));
  // A fatal check, because front() on an empty vector is undefined behaviour.
  ASSERT_EQ(diagnostics.size(), 1u);
  const Diagnostic& warning = diagnostics.front();
  EXPECT_EQ(warning.message,
            "model alias `fast` defined by both `P1` and `P2` — using P1 (declared first)\n"
            "  → add [models.fast] to your kivo.toml to resolve explicitly");
  // The context is the package whose alias lost, not the one in use.
  EXPECT_EQ(warning.context, "P2");
  EXPECT_EQ(warning.code, "model-alias-conflict");
  EXPECT_EQ(warning.level, DiagnosticLevel::Warning);
  EXPECT_EQ(warning.category, std::nullopt);
  EXPECT_EQ(entries(collect_dependency_aliases(packages)), (Texts{"fast=P1", "slow=P2"}));

  // A third declaration is reported against the winner, not against its predecessor: the second
  // message pairs P1 with P3, and P2 is not mentioned.
  packages.push_back({"P3", AliasTable{{"fast", from("P3")}}});
  diagnostics.clear();
  EXPECT_EQ(entries(merge_dependency_aliases({}, packages, diagnostics)), (Texts{"fast=P1", "slow=P2"}));
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[1].message,
            "model alias `fast` defined by both `P1` and `P3` — using P1 (declared first)\n"
            "  → add [models.fast] to your kivo.toml to resolve explicitly");
  EXPECT_EQ(diagnostics[1].context, "P3");

  // A name the project declares is the project's: no conflict to report.
  diagnostics.clear();
  AliasTable project{{"fast", from("project")}};
  // With the packages' `fast` passed over, `slow` is the first entry taken from them and the
  // project's own names follow, hence `slow` before `fast`.
  EXPECT_EQ(entries(merge_dependency_aliases(project, packages, diagnostics)), (Texts{"slow=P2", "fast=project"}));
  EXPECT_TRUE(diagnostics.empty());
}

// The built-ins are a fallback for the whole table, not per name: a single declared alias, from
// the project or from a package, makes all six disappear. A null project and an empty one count
// the same.
TEST(AliasTableTest, BuiltinsOnlyWhereNobodyDeclaresAnAlias) {
  Diagnostics diagnostics;
  std::vector<PackageAliases> silent = {{"pkg", AliasTable{}}};
  AliasTable empty;
  EXPECT_EQ(names(build_alias_table(empty, nullptr)), k_builtin_names);
  EXPECT_EQ(names(build_alias_table(empty, &empty)), k_builtin_names);
  EXPECT_EQ(names(merge_dependency_aliases(empty, silent, diagnostics)), k_builtin_names);
  // Collecting must not add the built-ins itself, otherwise its result could not show that no
  // package declared anything.
  EXPECT_TRUE(collect_dependency_aliases(silent).empty());

  AliasTable project{{"fast", from("project")}};
  EXPECT_EQ(names(build_alias_table(empty, &project)), Texts{"fast"});
  EXPECT_EQ(names(merge_dependency_aliases(project, silent, diagnostics)), Texts{"fast"});
  std::vector<PackageAliases> declaring = {{"pkg", AliasTable{{"fast", from("pkg")}}}};
  EXPECT_EQ(names(merge_dependency_aliases(empty, declaring, diagnostics)), Texts{"fast"});
  EXPECT_EQ(names(build_alias_table(collect_dependency_aliases(declaring), nullptr)), Texts{"fast"});
  EXPECT_TRUE(diagnostics.empty());
}

TEST(AliasProviderTest, GuessedAndQualifiedProviders) {
  struct Case {
    const char* id;
    std::optional<std::string> provider;
  };
  // Matching ignores case but needs more than the bare family name: "claude-x" is recognised and
  // "claude" is not. After the letter o the digit matters too, so "o3-mini" and "O4" give openai
  // while "o2" and "o" give nothing.
  const Case guesses[] = {
      {"o3-mini", "openai"},       {"O4", "openai"},    {"o2", std::nullopt},         {"o", std::nullopt},
      {"codestral-latest", "mistral"}, {"Llama-3", "meta"}, {"claude-x", "anthropic"}, {"claude", std::nullopt},
      {"Gemini-2", "google"},      {"command-r", "cohere"}, {"codex-1", "openai"},    {"deepseek-v3", "deepseek"},
  };
  for (const Case& c : guesses) {
    EXPECT_EQ(guess_provider(c.id), c.provider) << c.id;
  }

  // Both sides of the slash are trimmed and the provider is lowercased. If either side is empty
  // there is no split, and the whole trimmed text stays the model, slash included.
  EXPECT_EQ(split_qualified_model("  OpenAI / gpt-5 "), (QualifiedModel{"gpt-5", "openai"}));
  EXPECT_EQ(split_qualified_model(" /gpt-5 "), (QualifiedModel{"/gpt-5", std::nullopt}));
  EXPECT_EQ(split_qualified_model(" openai/ "), (QualifiedModel{"openai/", std::nullopt}));
  // The first slash splits; later ones belong to the model id.
  EXPECT_EQ(split_qualified_model("a/b/c"), (QualifiedModel{"b/c", "a"}));

  ModelAlias qualified = pinned("anthropic/claude-x");
  EXPECT_EQ(alias_declared_provider(qualified), "anthropic");
  EXPECT_EQ(alias_guessed_provider(qualified), "anthropic");
  // The prefix supplies the provider but is not cut from the model id of the target.
  EXPECT_EQ(resolve_alias_target(qualified, {}), (AliasTarget{"anthropic/claude-x", "anthropic"}));

  // The declared provider is normalised, " OpenAI " becoming "openai", whereas the guessing
  // function hands back an explicit provider exactly as written. Callers comparing the two must
  // allow for that.
  EXPECT_EQ(alias_declared_provider(pinned("gpt-5", " OpenAI ")), "openai");
  EXPECT_EQ(alias_guessed_provider(pinned("gpt-5", " OpenAI ")), " OpenAI ");
  EXPECT_EQ(alias_declared_provider(pinned("gpt-5", "  ")), "");
  EXPECT_EQ(alias_declared_provider(pinned("gpt-5")), std::nullopt);
  // With neither a provider nor a prefix, the guess falls back to the model id itself.
  EXPECT_EQ(alias_guessed_provider(pinned("gpt-5")), "openai");
  EXPECT_EQ(alias_declared_provider(automatic({"*"})), std::nullopt);
  EXPECT_EQ(alias_guessed_provider(automatic({"*"}, "Google")), "Google");

  // Pinned without any provider: "unknown", which `alias_provider` drops.
  EXPECT_EQ(resolve_alias_target(pinned("mystery"), {}), (AliasTarget{"mystery", "unknown"}));
  EXPECT_EQ(alias_provider(pinned("mystery"), {}), std::nullopt);
  // An explicit "unknown" is dropped just like the fallback value. The next check shows that a
  // real provider is reported even when the catalogue is empty and no model can be chosen.
  EXPECT_EQ(alias_provider(automatic({"*"}, "unknown"), {}), std::nullopt);
  EXPECT_EQ(alias_provider(automatic({"*"}, "google"), {}), "google");
  std::vector<CachedModel> rows = {catalog_row("m", "Meta")};
  EXPECT_EQ(alias_provider(automatic({"*"}), rows), "Meta");
}

TEST(AliasResolutionTest, AutoResolveTakesTheProviderOfTheFirstRowWithTheId) {
  // The id "shared" appears twice with the same date, so the date cannot decide between its two
  // rows and their order does.
  std::vector<CachedModel> rows = {catalog_row("other", "X", "2025-01-01"), catalog_row("shared", "OpenRouter", "2025-06-01"),
                                   catalog_row("shared", "OpenAI", "2025-06-01")};
  EXPECT_EQ(resolve_alias_target(automatic({"shared"}), rows), (AliasTarget{"shared", "OpenRouter"}));
  // The provider comes back as "openai", not in the row's spelling "OpenAI".
  EXPECT_EQ(resolve_alias_target(automatic({"shared"}, "openai"), rows), (AliasTarget{"shared", "openai"}));
  // An automatic alias that matches no row has no target at all, unlike a pinned one, which
  // resolves without a catalogue.
  EXPECT_EQ(resolve_alias_target(automatic({"none*"}), rows), std::nullopt);
  // The pattern matches both ids; "shared" from 2025-06-01 is chosen although "other" from
  // 2025-01-01 is listed first.
  EXPECT_EQ(resolve_alias_model_id(automatic({"*"}), rows), "shared");
}

TEST(AliasResolutionTest, ResolveByNameCopiesHintsButNotTheHarness) {
  ModelAlias hinted = pinned("claude-opus-4-1");
  hinted.harness = "claude";
  hinted.description = "big";
  hinted.prompting = "think";
  hinted.default_effort = "high";
  hinted.autocompact = 150000;
  hinted.autocompact_pct = 80;
  AliasTable table{{"big", hinted}, {"auto", automatic({"*"}, "anthropic")}};

  std::optional<ResolvedModelAlias> resolved = resolve_alias("big", table, {});
  ASSERT_TRUE(resolved);
  // The harness fields are left at their defaults on purpose: had resolve_alias copied "claude"
  // from the alias, the equality below would fail.
  ResolvedModelAlias expected;
  expected.name = "big";
  expected.model_id = "claude-opus-4-1";
  expected.provider = "anthropic";
  expected.description = "big";
  expected.prompting = "think";
  expected.default_effort = "high";
  expected.autocompact = 150000;
  expected.autocompact_pct = 80;
  EXPECT_EQ(*resolved, expected);
  // The expected text is not in key order, so it is sorted before comparing. An unset harness is
  // written as null, while an unset availability has no key.
  EXPECT_EQ(resolved_alias_json(*resolved), jsonio::sorted(test::json_value(R"({
      "name": "big", "model_id": "claude-opus-4-1", "provider": "anthropic", "harness": null,
      "harness_source": "unavailable", "harness_candidates": [], "description": "big", "prompting": "think",
      "default_effort": "high", "autocompact": 150000, "autocompact_pct": 80})")));

  // The catalogue is empty, so the automatic alias finds no model and the lookup gives nothing,
  // even though the name exists. The next line shows that names are case-sensitive.
  EXPECT_EQ(resolve_alias("auto", table, {}), std::nullopt);
  EXPECT_EQ(resolve_alias("Big", table, {}), std::nullopt);
}

TEST(AliasResolutionTest, JsonOfARoutedAlias) {
  ResolvedModelAlias resolved;
  resolved.name = "fast";
  resolved.model_id = "gpt-5";
  resolved.provider = "openai";
  resolved.harness = "codex";
  resolved.harness_source = HarnessSource::AutoDetected;
  resolved.harness_candidates = {"codex", "claude"};
  resolved.availability =
      ModelAvailability{AvailabilityStatus::Runnable, AvailabilitySource::HarnessInstalled, {{"codex", "openai", "gpt-5"}}};
  // Comparing text rather than values also pins the key order, inside runnable_paths too, and
  // shows that unset hints such as description are left out.
  EXPECT_EQ(test::json_text(resolved_alias_json(resolved)),
            R"({"availability":{"runnable_paths":[{"harness":"codex","harness_model_id":"gpt-5",)"
            R"("kivo_provider":"openai"}],"source":"harness_installed","status":"runnable"},"harness":"codex",)"
            R"("harness_candidates":["codex","claude"],"harness_source":"auto_detected","model_id":"gpt-5",)"
            R"("name":"fast","provider":"openai"})");

  ResolvedModelAlias copy = resolved;
  EXPECT_EQ(copy, resolved);
  // Changing one nested field of the copy must break equality, which shows that the comparison
  // reaches into availability and that the copy does not share it with the original.
  copy.availability->status = AvailabilityStatus::Unknown;
  EXPECT_NE(copy, resolved);
  EXPECT_EQ(harness_source_json(HarnessSource::Explicit), "explicit");
}

TEST(AliasResolutionTest, HarnessNamesOfTheRoutingPreferences) {
  using types::Harness;
  std::vector<Harness> order = {Harness::Cursor, Harness::Opencode, Harness::Cursor};
  // Order and duplicates are kept: cursor is listed twice because the preferences name it twice.
  EXPECT_EQ(candidate_harness_names(order), (Texts{"cursor", "opencode", "cursor"}));
  EXPECT_EQ(candidate_harness_names(types::DEFAULT_HARNESS_ORDER),
            (Texts{"claude", "codex", "pi", "cursor", "opencode"}));
  EXPECT_TRUE(candidate_harness_names({}).empty());
  EXPECT_EQ(selected_harness_name(Harness::Pi), "pi");
  EXPECT_EQ(selected_harness_name(std::nullopt), std::nullopt);
}

}  // namespace kivo::models::alias_table_test
