/*
 * Runs `build launch-bundle` command lines through the real parser and checks the resulting
 * records, the refused lines and the help text. Expected records start from a default
 * LaunchBundleArgs, get changed by a small function and are wrapped the way the parser returns
 * them. The tables also fix how each option reads its value: which ones split at commas, may
 * repeat, or ignore case.
 */
#include "cli/args/build_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;
using types::Harness;

// Wraps the options in the two outer layers, because expect_records looks for a BuildArgs as the
// parsed command, not for the inner record.
BuildArgs bundle(LaunchBundleArgs args) { return BuildArgs{BuildCommand{BuildCommand::LaunchBundle{std::move(args)}}}; }

template <class Change>
BuildArgs bundle_with(Change change) {
  // Each row starts from a fresh default record, so a change in one row can't reach another.
  return bundle(with(LaunchBundleArgs{}, change));
}

TEST(LaunchBundleArgsTest, CommandLinesReadBackIntoTheRecord) {
  expect_records<BuildArgs>({
      {{"build", "launch-bundle"}, bundle({})},
      {{"build", "launch-bundle", "--skill", "a", "--skill", "b,c", "--exclude-harness", "codex", "--exclude-harness",
        "claude", "--exclude-harness", "codex"},
       bundle_with([](LaunchBundleArgs& a) {
         // Skills are split at commas as well as repeated, so "a" and "b,c" give three names.
         a.extra_skills = {"a", "b", "c"};
         // Excluded harnesses are kept in the order given and duplicates are not removed: codex
         // appears twice.
         a.excluded_harnesses = {Harness::Codex, Harness::Claude, Harness::Codex};
       })},
      // An empty model with the literal flag pins the harness's default.
      {{"build", "launch-bundle", "--model", "", "--literal-model"}, bundle_with([](LaunchBundleArgs& a) {
         // The model is set to an empty text here, which differs from leaving the option out.
         a.model = "";
         a.literal_model = true;
       })},
      {{"build", "launch-bundle", "--agent", "coder", "--fallback-root", "../base", "--model=fast", "--harness",
        " Codex ", "--effort", "xhigh", "--approval", "auto", "--sandbox", "read-only", "--refresh-models"},
       bundle_with([](LaunchBundleArgs& a) {
         a.agent = "coder";
         a.fallback_root = "../base";
         a.model = "fast";
         // Harness names are trimmed and read without regard to case, so " Codex " is accepted, as
         // is "PI" in the next row.
         a.harness = Harness::Codex;
         a.effort = types::Effort::Xhigh;
         a.approval = types::ApprovalMode::Auto;
         a.sandbox = types::SandboxMode::ReadOnly;
         a.refresh_models = true;
       })},
      {{"build", "launch-bundle", "--no-refresh-models", "--sandbox", "danger-full-access", "--approval", "never",
        "--effort", "low", "--harness", "PI", "--json"},
       bundle_with([](LaunchBundleArgs& a) {
         // The two refresh options have separate flags in the record. The parser refuses them
         // together, so an accepted line sets at most one.
         a.no_refresh_models = true;
         a.sandbox = types::SandboxMode::DangerFullAccess;
         a.approval = types::ApprovalMode::Never;
         a.effort = types::Effort::Low;
         a.harness = Harness::Pi;
       })},
  });
}

TEST(LaunchBundleArgsTest, BadCommandLinesAreUsageErrors) {
  // Shared by the rows for an unknown and an empty harness name, which both must list the valid
  // choices.
  const std::string harnesses = "expected one of: claude, codex, pi, cursor, opencode";
  // `--literal-model` needs `--model` beside it. The two refresh flags exclude each other in
  // either order, and the message must name the one given second. Approval values are matched
  // exactly, so "AUTO" and " auto" fail although a harness name may be written that way.
  expect_usage_errors({
      {{"build", "--agent", "x"}, "--agent"},
      {{"build", "frob"}, "frob"},
      {{"build", "launch-bundle", "coder"}, "coder"},
      {{"build", "launch-bundle", "--literal-model"}, "--model"},
      {{"build", "launch-bundle", "--refresh-models", "--no-refresh-models"}, "--no-refresh-models"},
      {{"build", "launch-bundle", "--no-refresh-models", "--refresh-models"}, "--refresh-models"},
      {{"build", "launch-bundle", "--harness", "codex", "--harness", "pi"}, "--harness"},
      {{"build", "launch-bundle", "--refresh-models", "--refresh-models"}, "--refresh-models"},
      {{"build", "launch-bundle", "--agent", "a", "--agent", "b"}, "--agent"},
      {{"build", "launch-bundle", "--harness", "claude-code"}, "unknown harness `claude-code`; " + harnesses},
      {{"build", "launch-bundle", "--harness", ""}, "unknown harness ``; " + harnesses},
      // No delimiter here: the whole value is one (unknown) harness.
      {{"build", "launch-bundle", "--exclude-harness", "claude,codex"}, "unknown harness `claude,codex`"},
      {{"build", "launch-bundle", "--approval", "AUTO"}, "--approval"},
      {{"build", "launch-bundle", "--approval", " auto"}, "--approval"},
      {{"build", "launch-bundle", "--sandbox", "read_only"}, "{default,read-only,workspace-write,danger-full-access}"},
      {{"build", "launch-bundle", "--effort", "max"}, "--effort"},
      {{"build", "launch-bundle", "--fallback-root", ""}, "--fallback-root"},
      {{"build", "launch-bundle", "--model"}, "--model"},
  });
}

TEST(LaunchBundleArgsTest, HelpListsTheOptionsWithTheirTextsAndValueSets) {
  std::string help = help_of({"build", "launch-bundle", "-h"});
  // Pieces ending in a line break require the description to stop there, so the harness options
  // must not be followed by a list of possible values as effort, approval and sandbox are.
  expect_in_order(
      help,
      {"--agent <AGENT>",
       "Agent name from `.kivo/agents/<name>.md`. Omit for ad-hoc mode; without `--model`, the resolved harness uses "
       "its default model",
       "--fallback-root <FALLBACK_ROOT>",
       "Secondary Kivo project used only for missing agents and skills",
       "--model <MODEL>",
       "Override model token or canonical model id",
       "--literal-model",
       "Treat --model as a literal ID, bypassing aliases; an empty ID pins harness default",
       "--harness <HARNESS>",
       "Override harness target\n",
       "--exclude-harness <EXCLUDED_HARNESSES>",
       "Exclude a harness from this invocation (repeatable); cannot expand configured targets\n",
       "--effort <EFFORT>",
       "Override effort level [possible values: low, medium, high, xhigh]",
       "--approval <APPROVAL>",
       "Override approval mode [possible values: default, auto, confirm, never]",
       "--sandbox <SANDBOX>",
       "Override sandbox mode [possible values: default, read-only, workspace-write, danger-full-access]",
       "--skill <EXTRA_SKILLS>",
       "Add extra skills by name. Supports `--skill a --skill b` and `--skill a,b`",
       "--refresh-models",
       "Refresh models.dev catalog and harness probes synchronously before building (blocks until complete)",
       "--no-refresh-models",
       "Use disk-only catalog/probe caches; launch no background refresh worker"});
  // Both spellings of the help option must give identical text, so the order check above holds for
  // the long form too.
  EXPECT_EQ(help, help_of({"build", "launch-bundle", "--help"}));
  // The parent command's help has to present the subcommand with its description.
  expect_in_order(help_of({"build", "-h"}),
                  {"launch-bundle", "Build a harness-targeted launch scaffold/bundle for an agent or ad-hoc launch"});
}

}  // namespace
}  // namespace kivo::cli::args
