/*
 * Tests the `models` command, whose sub-commands fall into two groups: views that a user types,
 * and two `__refresh` workers that the program starts for itself. The expected value wraps a
 * sub-command's own arguments in a ModelsCommand alternative and that in ModelsArgs; the models
 * template does the wrapping. The worker lines are tested word for word, with number limits,
 * missing options and bad values, because a mismatch between starter and parser would stop the
 * background refresh. The help tests check that the workers are absent from the listing but can
 * still explain themselves.
 */
#include "cli/args/models_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;

// Alternative has to be named at the call because the payload does not decide it: Aliases and
// Catalog both carry CatalogViewArgs. Payload is deduced from the argument.
template <class Alternative, class Payload>
ModelsArgs models(Payload payload) {
  return ModelsArgs{ModelsCommand{Alternative{std::move(payload)}}};
}

// Takes the payload type by name so that rows can pass a plain brace list. The models template
// could not deduce its Payload from one.
ModelsArgs catalog_worker(RefreshCatalogArgs args) { return models<ModelsCommand::RefreshCatalog>(std::move(args)); }

TEST(ModelsArgsTest, ViewsReadBackIntoTheirRecords) {
  // The ModelsListArgs values are all, live, harness, match, refresh and no-refresh, so the long
  // `list` row ends in false, true for `--no-refresh-models`. For `alias`, leaving out `--harness`
  // gives `claude` and leaving out `--description` gives an empty field. `resolve` accepts an
  // empty NAME.
  expect_records<ModelsArgs>({
      {{"models", "refresh"}, ModelsArgs{ModelsCommand{ModelsCommand::Refresh{}}}},
      {{"models", "list"}, models<ModelsCommand::List>(ModelsListArgs{})},
      {{"models", "list", "--all", "--live", "--harness", "nosuch", "--match", "gpt-5*", "--no-refresh-models"},
       models<ModelsCommand::List>(ModelsListArgs{true, true, "nosuch", "gpt-5*", false, true})},
      {{"models", "aliases", "--refresh-models"}, models<ModelsCommand::Aliases>(CatalogViewArgs{true, false})},
      {{"models", "catalog"}, models<ModelsCommand::Catalog>(CatalogViewArgs{false, false})},
      {{"models", "catalog", "--no-refresh-models"}, models<ModelsCommand::Catalog>(CatalogViewArgs{false, true})},
      {{"models", "resolve", "fast"}, models<ModelsCommand::Resolve>(ResolveAliasArgs{"fast", false, false})},
      // Sub-command words in the values' places are values.
      {{"models", "resolve", "list"}, models<ModelsCommand::Resolve>(ResolveAliasArgs{"list", false, false})},
      {{"models", "alias", "refresh", "catalog"},
       models<ModelsCommand::Alias>(AddAliasArgs{"refresh", "catalog", "claude", {}})},
      {{"models", "resolve", "--refresh-models", ""},
       models<ModelsCommand::Resolve>(ResolveAliasArgs{"", true, false})},
      {{"models", "prompting", "@explorer", "--no-refresh-models"},
       models<ModelsCommand::Prompting>(PromptingArgs{"@explorer", false, true})},
      {{"models", "alias", "fast", "gpt-5"}, models<ModelsCommand::Alias>(AddAliasArgs{"fast", "gpt-5", "claude", {}})},
      // The harness is not checked here.
      {{"models", "alias", "fast", "gpt-5", "--harness", "Codex?", "--description", "quick one"},
       models<ModelsCommand::Alias>(AddAliasArgs{"fast", "gpt-5", "Codex?", "quick one"})},
  });
}

TEST(ModelsArgsTest, BadViewCommandLinesAreUsageErrors) {
  // The refresh options belong to single views and not to `models` as a whole, so `refresh` and
  // `alias` refuse `--refresh-models`. With `alias fast`, NAME is filled and the error names
  // MODEL_ID as missing.
  expect_usage_errors({
      {{"models", "--json"}, "a subcommand is required but one was not provided"},
      {{"models", "refresh", "--all"}, "--all"},
      {{"models", "refresh", "--refresh-models"}, "--refresh-models"},
      {{"models", "frob"}, "frob"},
      {{"models", "list", "--include", "x"}, "--include"},
      {{"models", "list", "--catalog"}, "--catalog"},
      {{"models", "list", "--harness", "a", "--harness", "b"}, "--harness"},
      {{"models", "resolve"}, "<NAME>"},
      {{"models", "resolve", "a", "b"}, "b"},
      {{"models", "prompting"}, "<REFERENCE>"},
      {{"models", "alias", "fast"}, "the following required arguments were not provided:\n  <MODEL_ID>"},
      {{"models", "alias", "a", "b", "c"}, "c"},
      {{"models", "alias", "a", "b", "--refresh-models"}, "--refresh-models"},
  });
  // The refresh pair conflicts on every view, in either order.
  for (const char* view : {"list", "aliases", "catalog"}) {
    // The error has to contain the option that came second, so swapping the pair also swaps the
    // expected text.
    expect_usage_errors({
        {{"models", view, "--refresh-models", "--no-refresh-models"}, "--no-refresh-models"},
        {{"models", view, "--no-refresh-models", "--refresh-models"}, "--refresh-models"},
    });
  }
  // These two views need a positional value. It stands before the pair in one row and after it in
  // the other, so the conflict must be found wherever the value is.
  for (const char* view : {"resolve", "prompting"}) {
    expect_usage_errors({
        {{"models", view, "x", "--refresh-models", "--no-refresh-models"}, "--no-refresh-models"},
        {{"models", view, "--no-refresh-models", "--refresh-models", "x"}, "--refresh-models"},
    });
  }
}

// The exact lines the background refreshes start the program with.
TEST(ModelsArgsTest, WorkerCommandLinesParseIntoTheirRecords) {
  // The root is a global option held by Cli and not by ModelsArgs, so it needs a check of its own.
  // It is returned by copy because result ends with the call. A failed parse gives nullopt as
  // well.
  auto parsed_root = [](const std::vector<std::string>& args) {
    auto result = parse(args);
    const Cli* cli = std::get_if<Cli>(&result);
    return cli != nullptr ? cli->root : std::nullopt;
  };
  // `anthropic` is given twice to show that repeated providers are kept in order and not merged.
  // The revision is 2^64 - 1, the largest unsigned 64-bit value.
  const std::vector<std::string> catalog = {"--root",
                                            "/home/u/proj",
                                            "models",
                                            "__refresh-catalog",
                                            "--kivo-dir",
                                            "/home/u/proj/.kivo",
                                            "--refresh-after-hours",
                                            "24",
                                            "--provider",
                                            "anthropic",
                                            "--provider",
                                            "openai",
                                            "--provider",
                                            "anthropic",
                                            "--expected-revision",
                                            "18446744073709551615",
                                            "--claim-token",
                                            ".models-claim-token-Ab3xYz"};
  // The second row uses zero for both numbers and no `--provider`, which gives an empty list. The
  // third changes the order of the options, uses 4294967295 (2^32 - 1) as the largest number of
  // hours, and shows that an empty claim token is accepted.
  expect_records<ModelsArgs>({
      {catalog, catalog_worker({"/home/u/proj/.kivo",
                                24,
                                {"anthropic", "openai", "anthropic"},
                                18446744073709551615ull,
                                ".models-claim-token-Ab3xYz"})},
      {{"--root", "/p", "models", "__refresh-catalog", "--kivo-dir", "/p/.kivo", "--refresh-after-hours", "0",
        "--expected-revision", "0", "--claim-token", "t"},
       catalog_worker({"/p/.kivo", 0, {}, 0, "t"})},
      {{"models", "__refresh-catalog", "--claim-token", "", "--expected-revision", "7", "--refresh-after-hours",
        "4294967295", "--kivo-dir", "k"},
       catalog_worker({"k", 4294967295u, {}, 7, ""})},
  });
  // The root must come through separately from `--kivo-dir`, although one path lies inside the
  // other here.
  EXPECT_EQ(parsed_root(catalog), std::filesystem::path("/home/u/proj"));
  for (const char* target : {"cursor", "opencode", "pi", "claude"}) {
    expect_records<ModelsArgs>({{{"models", "__refresh-probe", "--target", target},
                                 models<ModelsCommand::RefreshProbe>(RefreshProbeArgs{target})}});
  }
  // nullopt would also come from a failed parse, but the loop above has already read this same
  // line into a record, so here it means that no root was given.
  EXPECT_FALSE(parsed_root({"models", "__refresh-probe", "--target", "pi"}));
}

TEST(ModelsArgsTest, WorkerCommandLinesMissingOrBadValuesAreUsageErrors) {
  // A complete line that the helpers below break in one place at a time. Option names sit at the
  // even positions 2 to 8 and their values at the odd positions 3 to 9. The row indexes depend on
  // this order, so a new option is best added at the end.
  const std::vector<std::string> base = {
      "models", "__refresh-catalog",   "--kivo-dir", "/p/.kivo",      "--refresh-after-hours",
      "24",     "--expected-revision", "3",          "--claim-token", "t"};
  // Works on a copy, so base stays complete for the next row. The index must be that of a value:
  // replaced(5, "24h") changes the hours.
  auto replaced = [&](std::size_t at, std::string value) {
    std::vector<std::string> args = base;
    args[at] = std::move(value);
    return args;
  };
  // Takes the position of an option name and removes it together with its value. without(4) drops
  // `--refresh-after-hours` and `24`; removing the name alone would leave a stray word and test a
  // different error.
  auto without = [&](std::size_t at) {
    std::vector<std::string> args = base;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(at), args.begin() + static_cast<std::ptrdiff_t>(at) + 2);
    return args;
  };
  // The overflow rows are one above the largest accepted values: 4294967296 for the hours and
  // 18446744073709551616 for the revision. Signs, unit suffixes, hexadecimal and empty text are
  // refused as numbers too. An empty `--kivo-dir` is an error, unlike an empty claim token.
  expect_usage_errors({
      {without(2), "--kivo-dir <KIVO_DIR>"},
      {without(4), "--refresh-after-hours <REFRESH_AFTER_HOURS>"},
      {without(6), "--expected-revision <EXPECTED_REVISION>"},
      {without(8), "--claim-token <CLAIM_TOKEN>"},
      {replaced(3, ""), "--kivo-dir"},
      {replaced(5, "4294967296"), "--refresh-after-hours"},
      {replaced(5, "-1"), "--refresh-after-hours"},
      {replaced(5, "24h"), "--refresh-after-hours"},
      {replaced(5, ""), "--refresh-after-hours"},
      {replaced(7, "18446744073709551616"), "--expected-revision"},
      {replaced(7, "-3"), "--expected-revision"},
      {replaced(7, "0x10"), "--expected-revision"},
      {{"models", "__refresh-probe"}, "--target <TARGET>"},
      {{"models", "__refresh-probe", "--target", "pi", "--target", "cursor"}, "--target"},
      {{"models", "__refresh-probe", "--target", "pi", "pi"}, "pi"},
  });
  // The added pair is well formed by itself, so the error can come only from giving
  // `--claim-token` a second time.
  std::vector<std::string> twice = base;
  twice.insert(twice.end(), {"--claim-token", "u"});
  expect_usage_errors({{twice, "--claim-token"}});
}

TEST(ModelsArgsTest, HelpTextsOfTheViews) {
  std::string list = help_of({"models", "list", "-h"});
  expect_in_order(list, {"--all", "Include hidden curated rows", "--live",
                         "Assess runtime eligibility for each displayed harness model", "--harness <HARNESS>",
                         "Narrow to one registered harness", "--match <MATCH>",
                         "Narrow by glob against the launch model ID", "--refresh-models",
                         "Refresh models.dev catalog and harness probes synchronously before running (blocks until "
                         "complete)",
                         "--no-refresh-models", "Use disk-only catalog/probe caches; do not start background refresh"});
  // No option of `list` has a separate long text, so both help forms must be identical. Adding a
  // longer description to one of them would break this comparison.
  EXPECT_EQ(list, help_of({"models", "list", "--help"}));
  // These views describe `--refresh-models` differently from `list`: they refresh the catalog and
  // do not probe harnesses. The loop keeps the two in step.
  for (const char* view : {"aliases", "catalog"}) {
    expect_in_order(help_of({"models", view, "-h"}),
                    {"--refresh-models", "Force a models.dev catalog refresh (does not probe harnesses)",
                     "--no-refresh-models", "Use the catalog cache without starting refresh work"});
  }
  expect_in_order(help_of({"models", "resolve", "-h"}),
                  {"<NAME>", "Alias name to resolve", "--refresh-models", "before running (blocks until complete)"});
  std::string prompting = help_of({"models", "prompting", "-h"});
  expect_in_order(
      prompting,
      {"<REFERENCE>", "Agent name/ref or model alias to look up prompting guidance for", "--refresh-models",
       "Refresh models.dev catalog and harness probes synchronously before resolving an agent", "--no-refresh-models",
       "Use disk-only catalog/probe caches; do not start background "
       "refresh"});
  const std::string examples = "\nExamples:\n  kivo models prompting @explorer\n  kivo models prompting gpt55\n";
  // Compares the tail of the help, so the examples must be the last thing printed, with a blank
  // line's newline before them and nothing after the final line. The long help is held to the same
  // ending below.
  EXPECT_EQ(prompting.substr(prompting.size() - examples.size()), examples) << prompting;
  std::string full = help_of({"models", "prompting", "--help"});
  EXPECT_EQ(full.substr(full.size() - examples.size()), examples) << full;
  // The default appears twice in the harness line: once in the written description and once in the
  // bracketed note after it.
  expect_in_order(help_of({"models", "alias", "-h"}),
                  {"Usage: kivo models alias [OPTIONS] <NAME> <MODEL_ID>", "Alias name", "Model ID to pin",
                   "--harness <HARNESS>", "Harness for this alias (default: claude) [default: claude]",
                   "--description <DESCRIPTION>", "Optional description"});
}

TEST(ModelsArgsTest, WorkersStayOutOfTheListingButShowTheirOwnHelp) {
  auto result = parse({"models"});
  // Has to stop the test on failure, because the std::get below throws if result holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<ParseFailure>(result));
  // `models` without a sub-command is a failure whose text carries the listing. This is a
  // reference into result, which must therefore outlive it.
  const std::string& listing = std::get<ParseFailure>(result).text;
  expect_in_order(listing,
                  {"refresh", "Force a synchronous models.dev fetch and update the local cache", "list",
                   "List curated harness models", "aliases", "List model aliases without probing harnesses", "catalog",
                   "List raw models.dev catalog entries", "resolve", "Show resolution chain for a specific alias",
                   "prompting", "Show prompting guidance for an agent or model alias", "alias",
                   "Quick-add a pinned alias to kivo.toml [models]"});
  // Searching for the shared prefix `__refresh` covers both workers at once.
  EXPECT_EQ(listing.find("__refresh"), std::string::npos) << listing;
  EXPECT_EQ(help_of({"models", "--help"}).find("__refresh"), std::string::npos);
  // Being left out of the listing does not disable a worker's help: it answers to `--help` after
  // its name and, as checked next, to the `help` command.
  expect_in_order(help_of({"models", "__refresh-catalog", "--help"}),
                  {"Internal detached models.dev refresh worker", "--kivo-dir <KIVO_DIR>",
                   "--refresh-after-hours <REFRESH_AFTER_HOURS>", "--provider <PROVIDERS>",
                   "--expected-revision <EXPECTED_REVISION>", "--claim-token <CLAIM_TOKEN>"});
  expect_in_order(help_of({"help", "models", "__refresh-probe"}), {"--target <TARGET>"});
}

}  // namespace
}  // namespace kivo::cli::args
