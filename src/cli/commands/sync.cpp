/*
 * Copies the command-line switches into a sync request, executes it and prints the report. No
 * mutation or upgrade selection is set.
 */
#include "cli/commands/sync.hpp"

#include "cli/commands/sync_command.hpp"
#include "cli/output/sync_report.hpp"
#include "sync/execute.hpp"

namespace kivo::cli::sync_cmd {

Result<int> run(const args::SyncArgs& args, const config::ProjectContext& context, bool json) {
  // Decided once and used twice: the request tells the engine whether the hint is wanted, and the
  // printer gets the same value, so the two cannot disagree.
  const output::UpgradeHint hint = output::sync_upgrade_hint(args.no_upgrade_hint);
  kivo::sync::SyncRequest request;
  request.options.force = args.force;
  request.options.diff = args.diff;
  request.options.frozen = args.frozen;
  request.options.refresh_models = args.refresh_models;
  request.options.no_refresh_models = args.no_refresh_models;
  request.options.upgrade_hint = hint == output::UpgradeHint::Show;
  request.options.ignore_requires_kivo = args.ignore_requires_kivo;
  request.options.ignore_requires_halvoran = args.ignore_requires_halvoran;
  request.mode = kivo::sync::SyncMode::Normal;
  // An ordinary sync runs at level 1, and `--verbose` raises it to 2.
  request.verbosity = args.verbose ? 2 : 1;
  KIVO_TRY(kivo::sync::SyncReport report, kivo::sync::execute(context, request));
  KIVO_TRY_VOID(output::print_sync_report(report, json, hint));
  return sync_command::exit_code(report);
}

}  // namespace kivo::cli::sync_cmd
