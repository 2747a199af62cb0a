/*
 * Describes the `build` command and turns its parsed form into nested records, with the launch
 * bundle as the one sub-command. Options are declared on the child command, so they are read
 * through a child reader and then wrapped as LaunchBundle, BuildCommand and BuildArgs. Declaration
 * and reading share ids, which may differ from the words the user types.
 */
#include "cli/args/build_args.hpp"

#include <string>

#include "cli/arg_reader.hpp"
#include "cli/args/common_flags.hpp"
#include "cli/grammar.hpp"
#include "models/catalog_host.hpp"

namespace kivo::cli::args {
namespace {

using grammar::ValueKind;

void declare_launch_bundle(grammar::Command& bundle) {
  bundle.option("agent", ValueKind::Text,
                "Agent name from `.kivo/agents/<name>.md`. Omit for ad-hoc mode; without `--model`, the resolved "
                "harness uses its default model");
  bundle.option("fallback_root", ValueKind::Path, "Secondary Kivo project used only for missing agents and skills");
  bundle.option("model", ValueKind::Text, "Override model token or canonical model id");
  // The flag is tied to the id "model", so the grammar states the dependency and
  // read_launch_bundle copies both values without checking it again.
  bundle.flag("literal_model", "Treat --model as a literal ID, bypassing aliases; an empty ID pins harness default")
      .needs_arg("model");
  bundle.option("harness", ValueKind::Harness, "Override harness target");
  // The id stays "excluded_harnesses" for the reader while the user types `--exclude-harness`.
  // There is no split_at, so each occurrence names one harness.
  bundle
      .option("excluded_harnesses", ValueKind::Harness,
              "Exclude a harness from this invocation (repeatable); cannot expand configured targets")
      .named("exclude-harness")
      .repeat();
  bundle.option("effort", ValueKind::Effort, "Override effort level");
  bundle.option("approval", ValueKind::Approval, "Override approval mode");
  bundle.option("sandbox", ValueKind::Sandbox, "Override sandbox mode");
  bundle
      .option("extra_skills", ValueKind::Text,
              "Add extra skills by name. Supports `--skill a --skill b` and `--skill a,b`")
      .named("skill")
      .repeat()
      .split_at(',');
  // The host constant is turned into a std::string so that + can join it with the literals on both
  // sides.
  declare_refresh_flags(bundle,
                        "Refresh " + std::string(kivo::models::k_catalog_host) +
                            " catalog and harness probes synchronously before building (blocks until complete)",
                        "Use disk-only catalog/probe caches; launch no background refresh worker");
}

LaunchBundleArgs read_launch_bundle(ArgReader& reader) {
  LaunchBundleArgs args;
  args.agent = reader.optional_text("agent");
  args.fallback_root = reader.optional_path("fallback_root");
  // An optional keeps an omitted `--model` apart from `--model ""`, which is present but empty.
  args.model = reader.optional_text("model");
  args.literal_model = reader.flag("literal_model");
  args.harness = reader.optional_harness("harness");
  args.excluded_harnesses = reader.harnesses("excluded_harnesses");
  args.effort = reader.optional_effort("effort");
  args.approval = reader.optional_approval("approval");
  args.sandbox = reader.optional_sandbox("sandbox");
  args.extra_skills = reader.texts("extra_skills");
  read_refresh_flags(reader, args);
  return args;
}

}  // namespace

void declare_build(grammar::Command& command) {
  command.subcommand_required = true;
  command.help_when_bare = true;
  // The options go on the command that subcommand returns, not on `build` itself.
  declare_launch_bundle(command.subcommand(
      "launch-bundle", "Build a harness-targeted launch scaffold/bundle for an agent or ad-hoc launch"));
}

BuildArgs read_build(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    // This is only a placeholder after the failure call: a default BuildArgs holds an empty
    // LaunchBundle, the same value as a launch with no options, so it cannot signal the error.
    return BuildArgs{};
  }
  if (*name != "launch-bundle") {
    reader.fail_unknown_subcommand(*name);
    return BuildArgs{};
  }
  // The bundle's ids belong to the child command, so they are looked up through its own reader.
  ArgReader bundle = reader.subcommand();
  return BuildArgs{BuildCommand{BuildCommand::LaunchBundle{read_launch_bundle(bundle)}}};
}

}  // namespace kivo::cli::args
