/*
 * Declares and reads `init` and `agents`, passing values from grammar to record through matching
 * ids. For `agents`, the filters belong to the outer command, while the list and show words come
 * from the helpers shared with `skills`.
 */
#include "cli/args/init_args.hpp"

#include "cli/arg_reader.hpp"
#include "cli/args/list_show.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

using grammar::ValueKind;

void declare_init(grammar::Command& command) {
  command.positional("target", ValueKind::Text, "Optional directory name to create for managed output");
  // Without split_at a comma stays in the value: `--link a,b` is one directory, and two need
  // `--link a --link b`.
  command.option("link", ValueKind::Text, "Directories to link after initialization. Repeatable").repeat().value("DIR");
}

void declare_agents(grammar::Command& command) {
  // Being global, the filters can be typed after `list` or `show` and still be read from the outer
  // reader in read_agents.
  command.option("fallback_root", ValueKind::Path, "Secondary Kivo project used only for missing agents").make_global();
  command.option("mode", ValueKind::Text, "Filter by mode (primary or subagent)")
      .with_long_help(
          "Filter by mode (primary or subagent).\n\nGlobal so it is accepted both as `kivo agents --mode ...` and on "
          "the `list` subcommand (`kivo agents list --mode ...`).")
      .make_global();
  command.option("source", ValueKind::Text, "Filter by source name").make_global();
  declare_list_show(command, "List all agents (same as bare `kivo agents`)", "Show full metadata for a named agent",
                    "Agent name");
}

InitArgs read_init(ArgReader& reader) {
  InitArgs args;
  args.target = reader.optional_text("target");
  args.link = reader.texts("link");
  return args;
}

AgentsArgs read_agents(ArgReader& reader) {
  AgentsArgs args;
  args.fallback_root = reader.optional_path("fallback_root");
  args.mode = reader.optional_text("mode");
  args.source = reader.optional_text("source");
  // No value here means that neither `list` nor `show` was chosen.
  args.command = read_optional_list_show(reader);
  return args;
}

}  // namespace kivo::cli::args
