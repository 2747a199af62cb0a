/*
 * Checks the filters and the status flag that `list` puts into ListArgs, and that `outdated`
 * accepts global options but no arguments of its own.
 */
#include "cli/args/list_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;

TEST(ListArgsTest, CommandLinesReadBackIntoTheRecord) {
  // The values are source, kind and status. `--source=` gives an empty string, which the record
  // keeps apart from the nullopt of an option left out.
  expect_records<ListArgs>({
      {{"list"}, {std::nullopt, std::nullopt, false}},
      // Any kind is accepted here; the handler knows the kinds.
      {{"list", "--kind", "hooks"}, {std::nullopt, "hooks", false}},
      {{"list", "--status", "--source", "tools", "--kind", "agents"}, {"tools", "agents", true}},
      {{"list", "--source=", "--json"}, {"", std::nullopt, false}},
  });
  // `--status` is a flag and takes no value. `--status=ok` is therefore blamed on the option,
  // while in `--status ok` the flag is complete and the stray word `ok` is blamed.
  expect_usage_errors({
      {{"list", "tools"}, "tools"},
      {{"list", "--source"}, "--source"},
      {{"list", "--kind"}, "--kind"},
      {{"list", "--status=ok"}, "--status"},
      {{"list", "--status", "ok"}, "ok"},
      {{"list", "--kind", "a", "--kind", "b"}, "--kind"},
  });
  expect_in_order(help_of({"list", "-h"}), {"--source <SOURCE>", "Filter by source name", "--kind <KIND>",
                                            "Filter by item kind (agents, skills)", "--status",
                                            "Show detailed status (source, version, hash check)"});
}

TEST(OutdatedArgsTest, TakesNothingButTheGlobalOptions) {
  expect_records<OutdatedArgs>({{{"outdated"}, {}}, {{"outdated", "--json", "--root", "/p"}, {}}});
  expect_usage_errors({{{"outdated", "tools"}, "tools"}, {{"outdated", "--status"}, "--status"}});
}

}  // namespace
}  // namespace kivo::cli::args
