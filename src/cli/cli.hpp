#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/args/add_args.hpp"
#include "cli/args/build_args.hpp"
#include "cli/args/cache_args.hpp"
#include "cli/args/init_args.hpp"
#include "cli/args/link_args.hpp"
#include "cli/args/list_args.hpp"
#include "cli/args/maintenance_args.hpp"
#include "cli/args/models_args.hpp"
#include "cli/args/sync_args.hpp"

namespace kivo::cli {

// The chosen command with its arguments record. The alternatives are in the
// order of the command list (help and the command table follow it).
struct Commands {
  using Value = std::variant<args::InitArgs, args::AddArgs, args::AdoptArgs, args::RemoveArgs, args::SyncArgs,
                             args::UpgradeArgs, args::OutdatedArgs, args::VersionArgs, args::ListArgs, args::WhyArgs,
                             args::RenameArgs, args::ResolveArgs, args::OverrideArgs, args::LinkArgs, args::UnlinkArgs,
                             args::ValidateArgs, args::ExportArgs, args::CheckArgs, args::DoctorArgs, args::RepairArgs,
                             args::CacheArgs, args::ModelsArgs, args::BuildArgs, args::AgentsArgs, args::SkillsArgs>;
  Value value;
};

// The parsed command line.
struct Cli {
  Commands command;
  std::optional<std::filesystem::path> root;  // `--root`: the project root instead of a search
  bool json = false;                          // `--json`
};

// The command's word on the command line ("sync", "launch-bundle" is not one).
std::string_view command_name(const Commands& command);

}  // namespace kivo::cli
