/*
 * Holds the one table that drives both halves of the command line: `program_grammar` walks it to
 * declare every command, and `read_command` searches it for the function that reads the chosen
 * one. A row's position is also the index of its record in `Commands::Value`, and `command_name`
 * turns that index back into a word. A new command therefore needs its row and its variant
 * alternative at the same place.
 */
#include "cli/command_table.hpp"

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"
#include "error/result.hpp"
#include "version.hpp"

namespace kivo::cli {
namespace {

// Gives read functions of different return types the one signature that the table stores. `Read`
// is a template argument, so each instance is an ordinary function whose address fits
// `CommandEntry::read`, with nothing to capture. The type that `Read` returns picks the variant
// alternative.
template <auto Read>
Commands read_into(ArgReader& reader) {
  return Commands{Commands::Value(Read(reader))};
}

// Commands that take no arguments of their own.
void declares_nothing(grammar::Command&) {}

// The partner of `declares_nothing`. The reader is ignored, but the empty record is still needed:
// its type is what tells later code which command was chosen.
template <class Args>
Commands no_arguments(ArgReader&) {
  return Commands{Commands::Value(Args{})};
}

}  // namespace

// The size comes from the variant, so a row too many does not compile. A row too few does compile
// and leaves a last entry with null function pointers, which `program_grammar` would call; add
// both sides together.
const std::array<CommandEntry, std::variant_size_v<Commands::Value>> k_commands = {{
    {"init", "Initialize project-level kivo.toml and .kivo/ compiled store", &args::declare_init,
     &read_into<&args::read_init>},
    {"add", "Add a dependency (git URL, GitHub shorthand, or local path)", &args::declare_add,
     &read_into<&args::read_add>},
    {"adopt", "Adopt an unmanaged target item into `.kivo-src/`, then sync", &args::declare_adopt,
     &read_into<&args::read_adopt>},
    {"remove", "Remove a dependency", &args::declare_remove, &read_into<&args::read_remove>},
    {"sync", "Sync: resolve + install (make reality match config)", &args::declare_sync, &read_into<&args::read_sync>},
    {"upgrade", "Upgrade dependencies to newest compatible versions", &args::declare_upgrade,
     &read_into<&args::read_upgrade>},
    {"outdated", "Show available updates without applying", &declares_nothing, &no_arguments<args::OutdatedArgs>},
    {"version", "Bump package version in kivo.toml, commit, and tag", &args::declare_version,
     &read_into<&args::read_version>},
    {"list", "List managed items with status", &args::declare_list, &read_into<&args::read_list>},
    {"why", "Explain why an item is installed", &args::declare_why, &read_into<&args::read_why>},
    {"rename", "Rename a managed item", &args::declare_rename, &read_into<&args::read_rename>},
    {"resolve", "Mark conflicts as resolved", &args::declare_resolve, &read_into<&args::read_resolve>},
    {"override", "Set a local dev override for a source", &args::declare_override, &read_into<&args::read_override>},
    {"link", "Add a managed target directory (e.g. .claude)", &args::declare_link, &read_into<&args::read_link>},
    {"unlink", "Remove a managed target directory", &args::declare_unlink, &read_into<&args::read_unlink>},
    {"validate", "Dry-run the compiler pipeline and report diagnostics without writing", &args::declare_validate,
     &read_into<&args::read_validate>},
    {"export", "Export the compile plan as JSON (dry-run, no writes)", &declares_nothing,
     &no_arguments<args::ExportArgs>},
    {"check", "Validate a source package before publishing (structure, frontmatter, deps)", &args::declare_check,
     &read_into<&args::read_check>},
    {"doctor", "Diagnose problems in an installed kivo project (config, lock, files, targets)", &declares_nothing,
     &no_arguments<args::DoctorArgs>},
    {"repair", "Rebuild state from lock + sources", &args::declare_repair, &read_into<&args::read_repair>},
    {"cache", "Manage the global source cache", &args::declare_cache, &read_into<&args::read_cache>},
    {"models", "Manage aliases and the last-known-good catalog (24h refresh-after by default)", &args::declare_models,
     &read_into<&args::read_models>},
    {"build", "Build derived artifacts from static project state", &args::declare_build, &read_into<&args::read_build>},
    {"agents", "List and inspect agents", &args::declare_agents, &read_into<&args::read_agents>},
    {"skills", "List and inspect skills", &args::declare_skills, &read_into<&args::read_skills>},
}};

grammar::Command program_grammar() {
  grammar::Command program;
  program.name = "kivo";
  program.about = "Agent package manager";
  program.version = KIVO_VERSION_TEXT;
  program.subcommand_required = true;
  program.help_when_bare = true;
  program.option("root", grammar::ValueKind::Path, "Path to project root containing kivo.toml (default: auto-detect)")
      .make_global();
  program.flag("json", "Output in JSON format").make_global();
  for (const CommandEntry& entry : k_commands) {
    // The new subcommand is filled in place through this reference, before the next one is added.
    grammar::Command& command = program.subcommand(std::string(entry.name), std::string(entry.about));
    entry.declare(command);
  }
  return program;
}

// Both failures are told through the reader alone. The `Commands{}` returned with them holds a
// default `InitArgs`, the first alternative, and looks like a real `init`, so the caller has to
// ask the reader for a failure before it uses the result.
Commands read_command(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    return Commands{};
  }
  for (std::size_t i = 0; i < k_commands.size(); ++i) {
    if (k_commands[i].name == *name) {
      // The command's arguments are read from the subcommand's own level, not from the program's,
      // where `root` and `json` are declared.
      ArgReader command_reader = reader.subcommand();
      Commands command = k_commands[i].read(command_reader);
      // The table and `Commands` must list the commands in the same order.
      KIVO_ASSERT(command.value.index() == i);
      return command;
    }
  }
  reader.fail_unknown_subcommand(*name);
  return Commands{};
}

// Works only while table and variant agree: `SyncArgs` is the fifth alternative, so its index 4
// finds the row "sync". The variant must hold a value, since the index is not checked here.
std::string_view command_name(const Commands& command) { return k_commands[command.value.index()].name; }

}  // namespace kivo::cli
