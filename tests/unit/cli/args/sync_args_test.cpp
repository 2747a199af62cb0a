/*
 * Checks the `-h` output of sync, resolve, remove and rename against fragments written out by
 * hand. `help_of` takes a whole argument list, subcommand first, and its text goes with the
 * fragments to `expect_in_order`; both helpers come from `args_table`. The sync text is kept in a
 * variable because it is used twice, once for its fragments and once for the comparison with
 * `--help`.
 */
#include "cli/args/sync_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;

TEST(SyncArgsHelpTest, ShowsTheArgumentsInOrderWithTheirTexts) {
  std::string sync = help_of({"sync", "-h"});
  // Each flag is followed by its own description, so the list pins the pairing as well as the
  // order: a new flag or a reworded text has to be entered at its place here. The newline in the
  // usage fragment means nothing may follow `[OPTIONS]`, so sync takes no positional argument.
  expect_in_order(sync, {"Usage: kivo sync [OPTIONS]\n",
                         "--force",
                         "Overwrite local modifications for managed files",
                         "--diff",
                         "Dry run \u2014 show what would change",
                         "--frozen",
                         "Install exactly from lock file, error if stale",
                         "--refresh-models",
                         "Refresh models.dev catalog and harness probes synchronously before sync (blocks until "
                         "complete)",
                         "--no-refresh-models",
                         "Use disk-only catalog/probe caches during sync; launch no refresh worker",
                         "--no-upgrade-hint",
                         "Suppress the post-sync upgrade hint line",
                         "--verbose",
                         "Show per-item detail for launch-time fields handled by halvoran at spawn",
                         "--ignore-requires-kivo",
                         "Ignore package `requires-kivo` version constraints",
                         "--ignore-requires-halvoran",
                         "Ignore package `requires-halvoran` version constraints"});
  // No sync flag has a second, longer text.
  EXPECT_EQ(sync, help_of({"sync", "--help"}));
  // The brackets mark FILE as optional, so its text also has to say what leaving it out means.
  expect_in_order(help_of({"resolve", "-h"}), {"Usage: kivo resolve [OPTIONS] [FILE]\n", "[FILE]",
                                               "Specific file to resolve (default: all conflicted)"});
  expect_in_order(help_of({"remove", "-h"}),
                  {"Usage: kivo remove [OPTIONS] <SOURCE>\n", "<SOURCE>", "Name of the source to remove"});
  expect_in_order(help_of({"rename", "-h"}),
                  {"Usage: kivo rename [OPTIONS] <FROM> <TO>\n", "<FROM>",
                   "Current item path (e.g., agents/coder__halvoran-flow_halvoran-base.md)", "<TO>",
                   "New item path (e.g., agents/coder.md)"});
}

}  // namespace
}  // namespace kivo::cli::args
