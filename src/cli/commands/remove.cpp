#include "cli/commands/remove.hpp"

#include "cli/commands/sync_command.hpp"
#include "cli/output/console.hpp"
#include "cli/output/sync_report.hpp"
#include "sync/execute.hpp"

namespace kivo::cli::remove {

Result<int> run(const args::RemoveArgs& args, const config::ProjectContext& context, bool json) {
  kivo::sync::SyncRequest request;
  request.mutation = kivo::sync::ConfigMutation{kivo::sync::ConfigMutation::RemoveDependency{args.source}};
  // Blocked packages stop the sync once the removal is saved: the user
  // learns what to upgrade before anything else changes.
  request.mode = kivo::sync::SyncMode::Remedy;
  KIVO_TRY(kivo::sync::SyncReport report, kivo::sync::execute(context, request));
  const bool halted = report.recovery_halt.has_value();
  if (!json && !halted) {
    output::stdout_stream().write("  removed dependency `" + args.source + "`\n");
  }
  KIVO_TRY_VOID(output::print_sync_report(report, json, output::UpgradeHint::Suppress));
  return sync_command::exit_code(report);
}

}  // namespace kivo::cli::remove
