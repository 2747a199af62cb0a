#include "cli/command_table.hpp"

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"
#include "cli/version.hpp"
#include "error/result.hpp"

namespace kivo::cli {
namespace {

template <auto Read>
Commands read_into(ArgReader& reader) {
  return Commands{Commands::Value(Read(reader))};
}

// The commands whose arguments are not declared yet take none.
void declares_nothing(grammar::Command&) {}

template <class Args>
Commands no_arguments(ArgReader&) {
  return Commands{Commands::Value(Args{})};
}

}  // namespace

const std::array<CommandEntry, std::variant_size_v<Commands::Value>> COMMANDS = {{
    {"init", "Initialize project-level kivo.toml and .kivo/ compiled store", &declares_nothing,
     &no_arguments<args::InitArgs>},
    {"add", "Add a dependency (git URL, GitHub shorthand, or local path)", &declares_nothing,
     &no_arguments<args::AddArgs>},
    {"adopt", "Adopt an unmanaged target item into `.kivo-src/`, then sync", &declares_nothing,
     &no_arguments<args::AdoptArgs>},
    {"remove", "Remove a dependency", &args::declare_remove, &read_into<&args::read_remove>},
    {"sync", "Sync: resolve + install (make reality match config)", &args::declare_sync,
     &read_into<&args::read_sync>},
    {"upgrade", "Upgrade dependencies to newest compatible versions", &declares_nothing,
     &no_arguments<args::UpgradeArgs>},
    {"outdated", "Show available updates without applying", &declares_nothing, &no_arguments<args::OutdatedArgs>},
    {"version", "Bump package version in kivo.toml, commit, and tag", &declares_nothing,
     &no_arguments<args::VersionArgs>},
    {"list", "List managed items with status", &declares_nothing, &no_arguments<args::ListArgs>},
    {"why", "Explain why an item is installed", &declares_nothing, &no_arguments<args::WhyArgs>},
    {"rename", "Rename a managed item", &args::declare_rename, &read_into<&args::read_rename>},
    {"resolve", "Mark conflicts as resolved", &args::declare_resolve, &read_into<&args::read_resolve>},
    {"override", "Set a local dev override for a source", &declares_nothing, &no_arguments<args::OverrideArgs>},
    {"link", "Add a managed target directory (e.g. .claude)", &declares_nothing, &no_arguments<args::LinkArgs>},
    {"unlink", "Remove a managed target directory", &declares_nothing, &no_arguments<args::UnlinkArgs>},
    {"validate", "Dry-run the compiler pipeline and report diagnostics without writing", &declares_nothing,
     &no_arguments<args::ValidateArgs>},
    {"export", "Export the compile plan as JSON (dry-run, no writes)", &declares_nothing,
     &no_arguments<args::ExportArgs>},
    {"check", "Validate a source package before publishing (structure, frontmatter, deps)", &declares_nothing,
     &no_arguments<args::CheckArgs>},
    {"doctor", "Diagnose problems in an installed kivo project (config, lock, files, targets)", &declares_nothing,
     &no_arguments<args::DoctorArgs>},
    {"repair", "Rebuild state from lock + sources", &declares_nothing, &no_arguments<args::RepairArgs>},
    {"cache", "Manage the global source cache", &args::declare_cache, &read_into<&args::read_cache>},
    {"models", "Manage aliases and the last-known-good catalog (24h refresh-after by default)", &args::declare_models,
     &read_into<&args::read_models>},
    {"build", "Build derived artifacts from static project state", &args::declare_build,
     &read_into<&args::read_build>},
    {"agents", "List and inspect agents", &declares_nothing, &no_arguments<args::AgentsArgs>},
    {"skills", "List and inspect skills", &declares_nothing, &no_arguments<args::SkillsArgs>},
}};

grammar::Command program_grammar() {
  grammar::Command program;
  program.name = "kivo";
  program.about = KIVO_ABOUT_TEXT;
  program.version = KIVO_VERSION_TEXT;
  program.subcommand_required = true;
  program.option("root", grammar::ValueKind::Path, "Path to project root containing kivo.toml (default: auto-detect)")
      .make_global();
  program.flag("json", "Output in JSON format").make_global();
  for (const CommandEntry& entry : COMMANDS) {
    grammar::Command& command = program.subcommand(std::string(entry.name), std::string(entry.about));
    entry.declare(command);
  }
  return program;
}

Commands read_command(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    return Commands{};
  }
  for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
    if (COMMANDS[i].name == *name) {
      ArgReader command_reader = reader.subcommand();
      Commands command = COMMANDS[i].read(command_reader);
      // The table and `Commands` must list the commands in the same order.
      KIVO_ASSERT(command.value.index() == i);
      return command;
    }
  }
  reader.fail_unknown_subcommand(*name);
  return Commands{};
}

std::string_view command_name(const Commands& command) { return COMMANDS[command.value.index()].name; }

}  // namespace kivo::cli
