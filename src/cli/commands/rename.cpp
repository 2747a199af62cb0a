#include "cli/commands/rename.hpp"

#include <fmt/format.h>

#include <optional>

#include "cli/commands/sync_command.hpp"
#include "cli/output/console.hpp"
#include "cli/output/sync_report.hpp"
#include "lock/load.hpp"
#include "sync/execute.hpp"
#include "sync/target/plan.hpp"
#include "text/notation.hpp"
#include "types/dest_path.hpp"

namespace kivo::cli::rename {
namespace {

AppError rename_refusal(std::string message) { return AppError::Source{"rename", std::move(message)}; }

}  // namespace

Result<int> run(const args::RenameArgs& args, const config::ProjectContext& context, bool json) {
  // Read only to find the owner; the sync reads the lock again under its lock.
  KIVO_TRY(lock::LockFile lock, lock::load(context.project_root));
  auto from = types::DestPath::create(args.from);
  if (!from) {
    return rename_refusal(
        fmt::format("invalid path `{}`: {}", text::escape_in_line(args.from), from.error().message()));
  }
  auto to = types::DestPath::create(args.to);
  if (!to) {
    return rename_refusal(
        fmt::format("invalid destination path `{}`: {}", text::escape_in_line(args.to), to.error().message()));
  }
  std::optional<lock::OutputOwner> owner = lock.find_installed_owner(from->str());
  if (!owner) {
    return rename_refusal(fmt::format("`{}` is not a managed item", args.from));
  }
  // The old place is removed once the item is written at the new one.
  Result<types::DestPath, std::string> dest = kivo::sync::target::rename_destination(owner->kind, args.to);
  if (dest && dest->str().starts_with(from->str() + "/")) {
    return rename_refusal(
        fmt::format("destination `{}` lies inside `{}`, which the rename removes", args.to, args.from));
  }

  kivo::sync::SyncRequest request;
  // The manifest keeps the paths as the user wrote them.
  request.mutation = kivo::sync::ConfigMutation{
      kivo::sync::ConfigMutation::RenameItem{owner->source, args.from, args.to, owner->kind}};
  request.mode = kivo::sync::SyncMode::Normal;
  KIVO_TRY(kivo::sync::SyncReport report, kivo::sync::execute(context, request));
  if (!json) {
    output::stdout_stream().write(fmt::format("  renamed {} \u2192 {}\n", args.from, args.to));
  }
  KIVO_TRY_VOID(output::print_sync_report(report, json, output::UpgradeHint::Suppress));
  return sync_command::exit_code(report);
}

}  // namespace kivo::cli::rename
