/*
 * Checks how target texts and routing settings become normalised names, harness lists and
 * warnings. Most tests are tables: parse_target is tested on single texts first, then the views
 * built on whole lists (effective_targets, target_indices, target_harnesses), and last
 * routing_preferences, which gathers the results from a Settings value. Two distinctions run
 * through the tables: an absent setting differs from an empty one, and order of first occurrence
 * is kept wherever targets are de-duplicated. Warning texts are compared in full in most cases, so
 * rewording one breaks these tests.
 */
#include "config/targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::config {
namespace {

using types::Harness;
using Texts = std::vector<std::string>;

// A target text is trimmed, loses its trailing separators and is then classed as a known harness,
// a plain directory name or a path. The three fields after the text are what that yields.
TEST(ParseTargetTest, TextsAndWhatTheyName) {
  struct Case {
    std::string text;
    std::string dir_name;
    TargetKind kind;
    // Set for the Harness kind and nullopt for the other two, so a folder such as .agents has a
    // directory but no harness.
    std::optional<Harness> harness;
  };
  // Examples: "  claude/ " is trimmed to "claude/", cut to "claude" and matched without regard to
  // case, giving ".claude". "x\\/" loses its '/', then its '\\', leaving "x", which gets a dot.
  // Whether a text is a Path is judged after the cuts: "tools\\" is a Directory because no
  // separator is left, and "a/b/" is a Path because one is. Path texts get no dot, and "..claude"
  // shows that one leading dot at most is taken off when matching a harness.
  const Case cases[] = {
      {"claude", ".claude", TargetKind::Harness, Harness::Claude},
      {".claude", ".claude", TargetKind::Harness, Harness::Claude},
      {"CLAUDE", ".claude", TargetKind::Harness, Harness::Claude},
      {"  claude/ ", ".claude", TargetKind::Harness, Harness::Claude},
      {"\u00a0.Codex\t", ".codex", TargetKind::Harness, Harness::Codex},
      {"pi", ".pi", TargetKind::Harness, Harness::Pi},
      {".opencode//", ".opencode", TargetKind::Harness, Harness::Opencode},
      {"cursor", ".cursor", TargetKind::Harness, Harness::Cursor},
      {"agents", ".agents", TargetKind::Directory, std::nullopt},
      {".agents", ".agents", TargetKind::Directory, std::nullopt},
      {"my-tools/", ".my-tools", TargetKind::Directory, std::nullopt},
      {"Tools", ".Tools", TargetKind::Directory, std::nullopt},
      {"..claude", "..claude", TargetKind::Directory, std::nullopt},
      {"tools\\", ".tools", TargetKind::Directory, std::nullopt},
      {"./out/", "./out", TargetKind::Path, std::nullopt},
      {"a/b/", "a/b", TargetKind::Path, std::nullopt},
      {"../outside/.claude", "../outside/.claude", TargetKind::Path, std::nullopt},
      {"C:\\work\\targets\\", "C:\\work\\targets", TargetKind::Path, std::nullopt},
      {"/abs/dir", "/abs/dir", TargetKind::Path, std::nullopt},
      // One cut of each kind, '/' first: the '/' before the '\' stays.
      {"a/\\", "a/", TargetKind::Path, std::nullopt},
      {"x\\/", ".x", TargetKind::Directory, std::nullopt},
      {".", ".", TargetKind::Directory, std::nullopt},
      {"./", ".", TargetKind::Directory, std::nullopt},
      {"", "", TargetKind::Directory, std::nullopt},
      {"/", "", TargetKind::Directory, std::nullopt},
      {"   ", "", TargetKind::Directory, std::nullopt},
  };
  for (const Case& c : cases) {
    TargetEntry entry = parse_target(c.text);
    // The written text must come back untouched, blanks and slashes included, even when dir_name
    // has been trimmed and cut.
    EXPECT_EQ(entry.as_written, c.text);
    EXPECT_EQ(entry.dir_name, c.dir_name) << '"' << c.text << '"';
    EXPECT_EQ(entry.kind, c.kind) << '"' << c.text << '"';
    EXPECT_EQ(entry.harness, c.harness) << '"' << c.text << '"';
  }
}

// Both arguments stay optional because unset and empty lead to different results; passing
// std::nullopt leaves the setting absent.
Settings with_targets(std::optional<Texts> targets, std::optional<std::string> managed_root) {
  Settings settings;
  settings.targets = std::move(targets);
  settings.managed_root = std::move(managed_root);
  return settings;
}

// Runs four views over the same settings so that they cannot drift apart: where the targets came
// from, their directory names, their harness indices and the enabled set.
TEST(TargetListTest, ViewsOfTheConfiguredTargets) {
  struct Case {
    std::optional<Texts> targets;
    std::optional<std::string> managed_root;
    // Targets wins whenever the list is present, even if empty; ManagedRoot is the stand-by, and
    // None means that neither was set.
    TargetSourceField field;
    Texts effective;
    std::vector<types::TargetHarness> indices;
    // nullopt means that no targets were configured at all. An empty set means that something was
    // configured but it names no harness, as with a managed_root of ".".
    std::optional<std::set<Harness>> enabled;
  };
  using TH = types::TargetHarness;
  // Duplicates are recognised after normalising: "claude", ".claude" and "Claude" collapse to one
  // ".claude". In the list pi, out/dir, claude, tools all four stay effective, but just pi and
  // claude give indices, in list order. An empty managed_root still counts as set and gives one
  // empty directory name.
  const Case cases[] = {
      // An empty list is a list: managed_root is ignored, and nothing is enabled.
      {Texts{}, "claude", TargetSourceField::Targets, {}, {}, std::set<Harness>{}},
      {std::nullopt, std::nullopt, TargetSourceField::None, {}, {}, std::nullopt},
      {Texts{"claude", ".claude", "Claude"},
       std::nullopt,
       TargetSourceField::Targets,
       {".claude"},
       {TH::Claude},
       std::set<Harness>{Harness::Claude}},
      {Texts{".agents", "codex"},
       std::nullopt,
       TargetSourceField::Targets,
       {".agents", ".codex"},
       {TH::Codex},
       std::set<Harness>{Harness::Codex}},
      {Texts{"pi", "out/dir", "claude", "tools"},
       ".cursor",
       TargetSourceField::Targets,
       {".pi", "out/dir", ".claude", ".tools"},
       {TH::Pi, TH::Claude},
       std::set<Harness>{Harness::Claude, Harness::Pi}},
      {std::nullopt,
       "opencode/",
       TargetSourceField::ManagedRoot,
       {".opencode"},
       {TH::Opencode},
       std::set<Harness>{Harness::Opencode}},
      {std::nullopt, ".", TargetSourceField::ManagedRoot, {"."}, {}, std::set<Harness>{}},
      {std::nullopt, "./", TargetSourceField::ManagedRoot, {"."}, {}, std::set<Harness>{}},
      {std::nullopt, "", TargetSourceField::ManagedRoot, {""}, {}, std::set<Harness>{}},
      {std::nullopt, "/", TargetSourceField::ManagedRoot, {""}, {}, std::set<Harness>{}},
  };
  for (const Case& c : cases) {
    Settings settings = with_targets(c.targets, c.managed_root);
    std::string label = (c.targets ? std::to_string(c.targets->size()) + " targets" : "no targets") + ", root " +
                        c.managed_root.value_or("unset");
    EXPECT_EQ(configured_target_list(settings.targets, settings.managed_root).field, c.field) << label;
    EXPECT_EQ(effective_targets(settings), c.effective) << label;
    EXPECT_EQ(target_indices(settings), c.indices) << label;
    EXPECT_EQ(routing_preferences(settings).enabled_harnesses, c.enabled) << label;
  }
}

// A manifest may list very many targets; the de-duplication stays linear.
TEST(TargetListTest, ManyTargetsAreDeduplicatedInFirstOccurrenceOrder) {
  // Names run from t0 to t49999 and then repeat, so 100,000 entries must shrink to 50,000, in the
  // order of the first round.
  std::vector<std::string> targets;
  Texts expected;
  for (int i = 0; i < 100'000; ++i) {
    targets.push_back("t" + std::to_string(i % 50'000));
    if (i < 50'000) {
      expected.push_back(".t" + std::to_string(i));
    }
  }
  Settings settings = with_targets(targets, std::nullopt);
  EXPECT_EQ(effective_targets(settings), expected);
}

TEST(TargetListTest, HarnessesOfEntriesInFirstOccurrenceOrder) {
  std::vector<TargetEntry> entries;
  // Of the six texts, "dir" and "a/b" name no harness and ".cursor" repeats "cursor", which leaves
  // three.
  for (const char* text : {"cursor", "dir", "claude", ".cursor", "a/b", "codex"}) {
    entries.push_back(parse_target(text));
  }
  EXPECT_EQ(target_harnesses(entries), (std::vector<Harness>{Harness::Cursor, Harness::Claude, Harness::Codex}));
}

// This list is in the same order as the default harness order tested below, but it is written out
// by hand, so a new harness must be added in both places.
const std::string k_valid = "claude, codex, pi, cursor, opencode";

// The name goes in as the caller gives it; for harness_order the warning quotes the entry between
// backticks.
std::string unrecognized(const std::string& name) {
  return "settings.harness_order contains unrecognized harness `" + name + "`; skipping (valid: " + k_valid + ")";
}

// Follows one setting through its three results: the parsed entries, the overall state and the
// warnings.
TEST(RoutingPreferencesTest, HarnessOrderEntriesStatesAndWarnings) {
  struct Case {
    std::optional<Texts> order;
    // Each entry holds the text as written, its position in the configured list and the harness it
    // names.
    std::vector<HarnessOrderEntry> entries;
    HarnessOrderState state;
    Texts warnings;
  };
  // This summary follows the warnings for the single entries when none of them was usable.
  const std::string none_valid =
      "settings.harness_order has no valid candidates; trying default and remaining permitted harnesses";
  // Positions count skipped entries too: codex, nope, codex gives 0 and 2, and the repeat is kept.
  // Blanks and case are forgiven, but a leading dot is not, so ".claude" is unrecognised here
  // although parse_target accepts it. An unset order yields all five harnesses without a warning,
  // while an empty list yields none and one warning.
  const Case cases[] = {
      {std::nullopt,
       {{"claude", 0, Harness::Claude},
        {"codex", 1, Harness::Codex},
        {"pi", 2, Harness::Pi},
        {"cursor", 3, Harness::Cursor},
        {"opencode", 4, Harness::Opencode}},
       HarnessOrderState::Listed,
       {}},
      {Texts{"codex", "nope", "codex"},
       {{"codex", 0, Harness::Codex}, {"codex", 2, Harness::Codex}},
       HarnessOrderState::Listed,
       {unrecognized("nope")}},
      {Texts{" Cursor ", "PI"},
       {{" Cursor ", 0, Harness::Cursor}, {"PI", 1, Harness::Pi}},
       HarnessOrderState::Listed,
       {}},
      {Texts{"nope"}, {}, HarnessOrderState::NoValid, {unrecognized("nope"), none_valid}},
      {Texts{"gemini", ".claude"},
       {},
       HarnessOrderState::NoValid,
       {unrecognized("gemini"), unrecognized(".claude"), none_valid}},
      {Texts{},
       {},
       HarnessOrderState::Empty,
       {"settings.harness_order is empty; trying default and remaining permitted harnesses"}},
  };
  for (const Case& c : cases) {
    Settings settings;
    // Nothing else is set, so all the warnings compared below come from harness_order.
    settings.harness_order = c.order;
    RoutingPreferences prefs = routing_preferences(settings);
    std::string label = c.order ? std::to_string(c.order->size()) + " entries" : "unset";
    EXPECT_EQ(prefs.harness_order, c.entries) << label;
    EXPECT_EQ(prefs.harness_order_state, c.state) << label;
    EXPECT_EQ(prefs.warnings, c.warnings) << label;
  }
}

TEST(RoutingPreferencesTest, DefaultHarnessAndProviderOrder) {
  Settings settings;
  settings.default_harness = "  Codex ";
  // Entries are trimmed and lowercased, and blank ones are dropped, so seven become five. The
  // repeated openai stays, since this list is not de-duplicated.
  settings.provider_order = Texts{" OpenAI ", "", "   ", "xai", "openai-codex", "Anthropic", "openai"};
  RoutingPreferences prefs = routing_preferences(settings);
  ASSERT_TRUE(prefs.default_harness);
  // The pair keeps the raw text next to the parsed harness, so the user's own spelling is still
  // available.
  EXPECT_EQ(prefs.default_harness->first, "  Codex ");
  EXPECT_EQ(prefs.default_harness->second, Harness::Codex);
  EXPECT_EQ(prefs.provider_order, (Texts{"openai", "xai", "openai-codex", "anthropic", "openai"}));
  // xai is unknown yet stays in the order; the warning only reports it. The two dropped blanks
  // give no warning.
  EXPECT_EQ(prefs.warnings, Texts{"settings.provider_order contains unknown provider `xai`; keeping it for "
                                  "forward-compat routing preferences"});
  EXPECT_FALSE(prefs.enabled_harnesses);
  EXPECT_EQ(prefs.target_source, TargetSource{});

  settings.default_harness = "gemini";
  settings.provider_order = Texts{" ", ""};
  prefs = routing_preferences(settings);
  EXPECT_FALSE(prefs.default_harness);
  EXPECT_EQ(prefs.provider_order, Texts{}) << "every entry dropped is an empty list, not an absent one";
  EXPECT_EQ(prefs.warnings, Texts{"settings.default_harness `gemini` is invalid; expected one of: " + k_valid});

  // Resetting the setting makes the result absent, in contrast to the empty list that the
  // all-blank setting gave above.
  settings.provider_order.reset();
  EXPECT_FALSE(routing_preferences(settings).provider_order);
}

// The settings are assigned in the opposite order to the expected warnings, which shows that the
// order comes from routing_preferences: harness_order entries, their summary, default_harness,
// then provider_order.
TEST(RoutingPreferencesTest, WarningsComeInTheirFixedOrder) {
  Settings settings;
  settings.provider_order = Texts{"Mystery"};
  settings.default_harness = "none";
  settings.harness_order = Texts{"bad"};
  RoutingPreferences prefs = routing_preferences(settings);
  // Must be an ASSERT, because the lines below index the vector up to 3.
  ASSERT_EQ(prefs.warnings.size(), 4u);
  EXPECT_EQ(prefs.warnings[0], unrecognized("bad"));
  EXPECT_NE(prefs.warnings[1].find("has no valid candidates"), std::string::npos);
  EXPECT_NE(prefs.warnings[2].find("settings.default_harness `none`"), std::string::npos);
  // The setting says "Mystery"; the warning quotes the normalised, lowercase name.
  EXPECT_NE(prefs.warnings[3].find("unknown provider `mystery`"), std::string::npos);
}

TEST(RoutingPreferencesTest, KnownProvidersPassQuietly) {
  // These names are already trimmed and lowercase, so the output must equal the input and any
  // difference points to a lost or renamed provider.
  Texts known = {"anthropic", "openai", "google",     "meta",         "deepseek",
                 "mistral",   "cohere", "openrouter", "openai-codex", "anthropic-claude"};
  std::vector<std::string> warnings;
  EXPECT_EQ(normalize_provider_order(known, warnings), known);
  EXPECT_TRUE(warnings.empty());
}

// Fixes the text given for each source field and origin, so that renaming an enumerator does not
// change it unnoticed.
TEST(RoutingPreferencesTest, TargetSourceLabels) {
  EXPECT_EQ(target_source_field_label(TargetSourceField::Targets), "targets");
  EXPECT_EQ(target_source_field_label(TargetSourceField::ManagedRoot), "managed_root");
  EXPECT_EQ(target_source_field_label(TargetSourceField::None), "none");
  EXPECT_EQ(target_source_origin_label(TargetSourceOrigin::Project), "project");
  EXPECT_EQ(target_source_origin_label(TargetSourceOrigin::Local), "local");
  EXPECT_EQ(target_source_origin_label(TargetSourceOrigin::Unset), "unset");
}

}  // namespace
}  // namespace kivo::config
