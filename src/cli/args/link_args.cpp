/*
 * Declares the arguments of `link`, `unlink`, `check` and `skills`, and copies their parsed values
 * into one record per command. Each id is used twice, once to declare and once to read, so
 * renaming one means changing both places. Only `skills` has sub-commands, and it hands those to
 * the shared list and show helpers.
 */
#include "cli/args/link_args.hpp"

#include "cli/arg_reader.hpp"
#include "cli/args/list_show.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

using grammar::ValueKind;

void declare_link(grammar::Command& command) {
  command.positional("target", ValueKind::Text, "Target directory to materialize (e.g. `.claude`)").require();
  command.flag("force", "Adopt collisions without an installed-content claim (overwrite + record in lock)");
}

void declare_unlink(grammar::Command& command) {
  command.positional("target", ValueKind::Text, "Target directory to remove (e.g. `.agents`)").require();
}

void declare_check(grammar::Command& command) {
  // The path is not required, so read_check uses optional_path and leaves the record empty instead
  // of filling in the current directory.
  command.positional("path", ValueKind::Path, "Directory to validate as a source package (default: current directory)");
  command.flag("verbose", "Show per-item detail for launch-time fields handled by halvoran at spawn");
}

void declare_skills(grammar::Command& command) {
  // All four filters are global, so read_skills takes them from the outer reader even when they
  // follow `list` or `show`.
  command.option("fallback_root", ValueKind::Path, "Secondary Kivo project used only for missing skills").make_global();
  // The user types `--type`, but the reader must ask for the id "skill_type"; named changes only
  // the typed word.
  command.option("skill_type", ValueKind::Text, "Filter by skill type (e.g. guardrail, reference, principle)")
      .named("type")
      .value("skill_type")
      .with_long_help(
          "Filter by skill type (e.g. guardrail, reference, principle).\n\nGlobal so it is accepted both as `kivo "
          "skills --type ...` and on the `list` subcommand (`kivo skills list --type ...`).")
      .make_global();
  command.flag("model_invocable", "Filter to model-invocable skills only").make_global();
  command.option("source", ValueKind::Text, "Filter by source name").make_global();
  declare_list_show(command, "List all skills (same as bare `kivo skills`)", "Show full metadata for a named skill",
                    "Skill name");
}

LinkArgs read_link(ArgReader& reader) {
  LinkArgs args;
  // The target is required, so the plain text call fits here, with no optional in the record.
  args.target = reader.text("target");
  args.force = reader.flag("force");
  return args;
}

UnlinkArgs read_unlink(ArgReader& reader) { return UnlinkArgs{reader.text("target")}; }

CheckArgs read_check(ArgReader& reader) {
  CheckArgs args;
  args.path = reader.optional_path("path");
  args.verbose = reader.flag("verbose");
  return args;
}

SkillsArgs read_skills(ArgReader& reader) {
  SkillsArgs args;
  args.fallback_root = reader.optional_path("fallback_root");
  args.skill_type = reader.optional_text("skill_type");
  args.model_invocable = reader.flag("model_invocable");
  args.source = reader.optional_text("source");
  // For `skills show x` this holds Show with the name x, while the filters stay in the fields
  // beside it.
  args.command = read_optional_list_show(reader);
  return args;
}

}  // namespace kivo::cli::args
