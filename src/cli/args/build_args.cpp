#include "cli/args/build_args.hpp"

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

using grammar::ValueKind;

void declare_build(grammar::Command& command) {
  command.subcommand_required = true;
  grammar::Command& bundle =
      command.subcommand("launch-bundle", "Build a harness-targeted launch scaffold/bundle for an agent or ad-hoc launch");
  bundle.option("agent", ValueKind::Text,
                "Agent name from `.kivo/agents/<name>.md`. Omit for ad-hoc mode; without `--model`, the resolved "
                "harness uses its default model");
}

BuildArgs read_build(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    return BuildArgs{};
  }
  if (*name != "launch-bundle") {
    reader.fail_unknown_subcommand(*name);
    return BuildArgs{};
  }
  ArgReader bundle = reader.subcommand();
  LaunchBundleArgs args;
  args.agent = bundle.optional_text("agent");
  return BuildArgs{BuildCommand{BuildCommand::LaunchBundle{args}}};
}

}  // namespace kivo::cli::args
