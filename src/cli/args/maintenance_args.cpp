/*
 * Declares and reads the arguments of `repair`, `upgrade`, `version` and `validate`. The flags for
 * ignoring version requirements come from the common helpers, so `repair` and `upgrade` share
 * their ids and help text.
 */
#include "cli/args/maintenance_args.hpp"

#include "cli/arg_reader.hpp"
#include "cli/args/common_flags.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

using grammar::ValueKind;

void declare_repair(grammar::Command& command) { declare_ignore_requires_flags(command); }

void declare_upgrade(grammar::Command& command) {
  // The positional repeats but is not required, so naming nothing gives an empty list, which
  // stands for all dependencies.
  command.positional("names", ValueKind::Text, "Specific dependencies to upgrade (default: all)").repeat();
  command.flag("bump", "Bump direct dependency version constraints to resolved latest tags");
  command.flag("verbose", "Show per-item detail for launch-time fields handled by halvoran at spawn");
  declare_ignore_requires_flags(command);
}

void declare_version(grammar::Command& command) {
  // The id "bump" is a required text here but a flag in `upgrade`, so the two readers need
  // different calls: text and flag.
  command.positional("bump", ValueKind::Text, "Version bump: patch, minor, major, or explicit X.Y.Z").require();
  command.flag("push", "Push branch and tag to origin after versioning");
  command.flag("force", "Force version even if package check fails (bypass publish gate)");
}

void declare_validate(grammar::Command& command) {
  command.flag("strict", "Escalate warnings to errors (e.g., missing env vars become errors)");
}

RepairArgs read_repair(ArgReader& reader) {
  RepairArgs args;
  read_ignore_requires_flags(reader, args);
  return args;
}

UpgradeArgs read_upgrade(ArgReader& reader) {
  UpgradeArgs args;
  args.names = reader.texts("names");
  args.bump = reader.flag("bump");
  args.verbose = reader.flag("verbose");
  // This must follow the same split as the declaration: the two ignore flags are read by the
  // helper, the others by hand above.
  read_ignore_requires_flags(reader, args);
  return args;
}

VersionArgs read_version(ArgReader& reader) {
  VersionArgs args;
  args.bump = reader.text("bump");
  args.push = reader.flag("push");
  args.force = reader.flag("force");
  return args;
}

// The single flag initializes the first and only field of ValidateArgs.
ValidateArgs read_validate(ArgReader& reader) { return ValidateArgs{reader.flag("strict")}; }

}  // namespace kivo::cli::args
