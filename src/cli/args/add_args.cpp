/*
 * Each command here has two halves: a declare function registers its arguments on a
 * grammar::Command, and a read function later copies the parsed values from an ArgReader into a
 * plain record. The halves meet only through id strings, so an id such as "only_skills" must be
 * spelled alike in both and read with the call that fits its declaration.
 */
#include "cli/args/add_args.hpp"

#include "cli/arg_reader.hpp"
#include "cli/args/common_flags.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

using grammar::ValueKind;

void declare_add(grammar::Command& command) {
  // The chained calls refine the positional just added: `add a/b c/d` reads as two sources, and at
  // least one must be given.
  command
      .positional("sources", ValueKind::Text,
                  "Source specifiers (one or more): owner/repo, owner/repo@version, URL, or local path")
      .require()
      .repeat();
  command.option("subpath", ValueKind::Text, "Root the fetched source at a package subdirectory");
  // Repeating and splitting combine, so `--agents a,b --agents c` reads as a, b and c.
  command.option("agents", ValueKind::Text, "Only install specific agents from this source").repeat().split_at(',');
  command.option("skills", ValueKind::Text, "Only install specific skills from this source").repeat().split_at(',');
  command.option("exclude", ValueKind::Text, "Exclude specific items from this source").repeat().split_at(',');
  // No conflict is declared between this flag and the next, so both can reach the record as true.
  command.flag("only_skills", "Install only skills from this source (no agents)");
  command.flag("only_agents", "Install only agents (plus their transitive skill deps) from this source");
  declare_ignore_requires_flags(command);
}

void declare_override(grammar::Command& command) {
  command.positional("source", ValueKind::Text, "Source name to override").require();
  command.option("path", ValueKind::Path, "Local path to use instead").require();
}

void declare_adopt(grammar::Command& command) {
  command.positional("path", ValueKind::Path, "Path to an unmanaged item under a managed target directory").require();
  command.flag("dry_run", "Show what would happen without moving content or syncing");
}

void declare_why(grammar::Command& command) {
  command.positional("name", ValueKind::Text, "Item name to explain (e.g., \"frontend-design\" or \"coder\")")
      .require();
}

AddArgs read_add(ArgReader& reader) {
  AddArgs args;
  args.sources = reader.texts("sources");
  args.subpath = reader.optional_text("subpath");
  args.agents = reader.texts("agents");
  args.skills = reader.texts("skills");
  args.exclude = reader.texts("exclude");
  args.only_skills = reader.flag("only_skills");
  args.only_agents = reader.flag("only_agents");
  // The template assigns by field name, so AddArgs must keep both ignore_requires fields.
  read_ignore_requires_flags(reader, args);
  return args;
}

OverrideArgs read_override(ArgReader& reader) {
  OverrideArgs args;
  args.source = reader.text("source");
  args.path = reader.path("path");
  return args;
}

AdoptArgs read_adopt(ArgReader& reader) {
  AdoptArgs args;
  args.path = reader.path("path");
  args.dry_run = reader.flag("dry_run");
  return args;
}

WhyArgs read_why(ArgReader& reader) { return WhyArgs{reader.text("name")}; }

}  // namespace kivo::cli::args
