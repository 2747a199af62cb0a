/*
 * Runs one forced sync in repair mode and turns its report into output and an exit code; the
 * request carries no config mutation.
 */
#include "cli/commands/repair.hpp"

#include "cli/commands/sync_command.hpp"
#include "cli/output/console.hpp"
#include "cli/output/sync_report.hpp"
#include "sync/execute.hpp"

namespace kivo::cli::repair {

Result<int> run(const args::RepairArgs& args, const config::ProjectContext& context, bool json) {
  // Written before the sync starts, so it is seen even when the sync fails and the function
  // returns early.
  if (!json) {
    output::stdout_stream().write("  repairing \u2014 re-syncing from dependencies...\n");
  }
  sync::SyncRequest request;
  request.options.force = true;
  request.options.ignore_requires_kivo = args.ignore_requires_kivo;
  request.options.ignore_requires_halvoran = args.ignore_requires_halvoran;
  request.mode = sync::SyncMode::Repair;
  request.verbosity = 0;
  KIVO_TRY(sync::SyncReport report, sync::execute(context, request));
  KIVO_TRY_VOID(output::print_sync_report(report, json, output::UpgradeHint::Suppress));
  return sync_command::exit_code(report);
}

}  // namespace kivo::cli::repair
