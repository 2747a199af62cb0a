/*
 * Puts the arguments of four commands into the grammar and reads them back into plain records. The
 * two halves are joined by the name strings alone, so a name has to be changed in the `declare_`
 * and the `read_` function together. Declaring happens while the grammar is built, before any word
 * is parsed; reading happens afterwards, through an `ArgReader`.
 */
#include "cli/args/sync_args.hpp"

#include <string>

#include "cli/arg_reader.hpp"
#include "cli/args/common_flags.hpp"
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
  // The host in the help text is taken from the catalog code's constant, so the help follows a
  // change of host by itself.
  declare_refresh_flags(command,
                        "Refresh " + std::string(kivo::models::k_catalog_host) +
                            " catalog and harness probes synchronously before sync (blocks until complete)",
                        "Use disk-only catalog/probe caches during sync; launch no refresh worker");
  command.flag("no_upgrade_hint", "Suppress the post-sync upgrade hint line");
  command.flag("verbose", "Show per-item detail for launch-time fields handled by halvoran at spawn");
  declare_ignore_requires_flags(command);
}

void declare_remove(grammar::Command& command) {
  // Required, unlike the `file` of resolve: `RemoveArgs` holds a plain string and could not say
  // that none was given.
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
  // This line and `read_ignore_requires_flags` are handed the whole record; the function sets no
  // refresh or ignore field itself.
  read_refresh_flags(reader, args);
  args.no_upgrade_hint = reader.flag("no_upgrade_hint");
  args.verbose = reader.flag("verbose");
  read_ignore_requires_flags(reader, args);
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
