#include "cli/args/sync_args.hpp"

#include <string>

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"
#include "models/catalog_host.hpp"

namespace kivo::cli::args {

using grammar::ValueKind;

void declare_resolve(grammar::Command& command) {
  command.positional("file", ValueKind::Path, "Specific file to resolve (default: all conflicted)");
}

void declare_sync(grammar::Command& command) {
  command.flag("force", "Overwrite local modifications for managed files");
  command.flag("diff", "Dry run \u2014 show what would change");
  command.flag("frozen", "Install exactly from lock file, error if stale");
  command
      .flag("refresh_models", "Refresh " + std::string(models::CATALOG_HOST) +
                                  " catalog and harness probes synchronously before sync (blocks until complete)")
      .conflicts_with("no_refresh_models");
  command.flag("no_refresh_models", "Use disk-only catalog/probe caches during sync; launch no refresh worker")
      .conflicts_with("refresh_models");
  command.flag("no_upgrade_hint", "Suppress the post-sync upgrade hint line");
  command.flag("verbose", "Show per-item detail for launch-time fields handled by halvoran at spawn");
  command.flag("ignore_requires_kivo", "Ignore package `requires-kivo` version constraints");
  command.flag("ignore_requires_halvoran", "Ignore package `requires-halvoran` version constraints");
}

void declare_remove(grammar::Command& command) {
  command.positional("source", ValueKind::Text, "Name of the source to remove").require();
}

void declare_rename(grammar::Command& command) {
  command.positional("from", ValueKind::Text, "Current item path (e.g., agents/coder__halvoran-flow_halvoran-base.md)")
      .require();
  command.positional("to", ValueKind::Text, "New item path (e.g., agents/coder.md)").require();
}

ResolveArgs read_resolve(ArgReader& reader) { return ResolveArgs{reader.optional_path("file")}; }

SyncArgs read_sync(ArgReader& reader) {
  SyncArgs args;
  args.force = reader.flag("force");
  args.diff = reader.flag("diff");
  args.frozen = reader.flag("frozen");
  args.refresh_models = reader.flag("refresh_models");
  args.no_refresh_models = reader.flag("no_refresh_models");
  args.no_upgrade_hint = reader.flag("no_upgrade_hint");
  args.verbose = reader.flag("verbose");
  args.ignore_requires_kivo = reader.flag("ignore_requires_kivo");
  args.ignore_requires_halvoran = reader.flag("ignore_requires_halvoran");
  return args;
}

RemoveArgs read_remove(ArgReader& reader) { return RemoveArgs{reader.text("source")}; }

RenameArgs read_rename(ArgReader& reader) {
  RenameArgs args;
  args.from = reader.text("from");
  args.to = reader.text("to");
  return args;
}

}  // namespace kivo::cli::args
