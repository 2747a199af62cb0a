/*
 * Checks how `init` and `agents` command lines turn into InitArgs and AgentsArgs, which ones are
 * refused, and what the help prints. A table row pairs a word list with the record expected from
 * it, or with text expected in the usage error. Expected `agents` records are built in two steps:
 * agents_with sets the sub-command, then a with lambda fills the filters the row uses. The filters
 * may stand on either side of the sub-command word, so rows with different orders can expect the
 * same record.
 */
#include "cli/args/init_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;

// Leaves the filters at their defaults, so a row that compares against the bare result also shows
// that parsing filled in no filter.
AgentsArgs agents_with(std::optional<AgentsCommand> command) {
  AgentsArgs args;
  args.command = std::move(command);
  return args;
}

const AgentsCommand k_list{AgentsCommand::List{}};

TEST(InitArgsTest, CommandLinesReadBackIntoTheRecord) {
  // `--link` keeps its values in the order given and does not split on commas, so `.codex,.cursor`
  // stays one directory name. `--json` is accepted on the line but leaves no trace in this record.
  expect_records<InitArgs>({
      {{"init"}, {std::nullopt, {}}},
      {{"init", ".claude", "--link", ".codex", "--link", ".cursor"}, {".claude", {".codex", ".cursor"}}},
      // One value per occurrence: the second word is TARGET.
      {{"init", "--link", ".codex", ".cursor"}, {".cursor", {".codex"}}},
      {{"init", "--link", ".codex,.cursor"}, {std::nullopt, {".codex,.cursor"}}},
      {{"init", "--link=.pi", "--json"}, {std::nullopt, {".pi"}}},
  });
  // The second string is what the error has to mention. In `init .claude .codex` TARGET is already
  // taken by `.claude`, so the surplus `.codex` is named.
  expect_usage_errors({
      {{"init", ".claude", ".codex"}, ".codex"},
      {{"init", "--link"}, "--link"},
      {{"init", "--force"}, "--force"},
  });
}

TEST(AgentsArgsTest, FiltersReachTheRecordFromEitherSideOfTheSubcommand) {
  expect_records<AgentsArgs>({
      {{"agents"}, agents_with(std::nullopt)},
      {{"agents", "list"}, agents_with(k_list)},
      {{"agents", "--mode", "subagent", "list"}, with(agents_with(k_list), [](AgentsArgs& a) { a.mode = "subagent"; })},
      {{"agents", "list", "--mode", "subagent"}, with(agents_with(k_list), [](AgentsArgs& a) { a.mode = "subagent"; })},
      // Any text is a mode to the grammar.
      {{"agents", "--mode", "Whatever", "--source", "tools"},
       with(agents_with(std::nullopt),
            [](AgentsArgs& a) {
              a.mode = "Whatever";
              a.source = "tools";
            })},
      {{"agents", "show", "reviewer", "--fallback-root", "../other"},
       with(agents_with(AgentsCommand{AgentsCommand::Show{"reviewer"}}),
            [](AgentsArgs& a) { a.fallback_root = "../other"; })},
      // A sub-command word in the name's place is the name.
      {{"agents", "show", "list"}, agents_with(AgentsCommand{AgentsCommand::Show{"list"}})},
      {{"agents", "--source", "a", "show", "--source", "b", "x"},
       with(agents_with(AgentsCommand{AgentsCommand::Show{"x"}}), [](AgentsArgs& a) { a.source = "b"; })},
      // Given on both sides, the last one counts.
      {{"agents", "--mode", "primary", "--fallback-root", "/a", "list", "--mode", "subagent", "--fallback-root", "/b"},
       with(agents_with(k_list),
            [](AgentsArgs& a) {
              a.mode = "subagent";
              a.fallback_root = "/b";
            })},
  });
}

TEST(AgentsArgsTest, BadCommandLinesAreUsageErrors) {
  // A filter may appear once on each side of the sub-command, but twice on the same side is an
  // error, as in `agents --mode a --mode b`. `--fallback-root` also refuses an empty value,
  // whether it comes as a separate word or after `=`.
  expect_usage_errors({
      {{"agents", "show"}, "the following required arguments were not provided:\n  <NAME>"},
      {{"agents", "show", "a", "b"}, "b"},
      {{"agents", "frob"}, "frob"},
      {{"agents", "--fallback-root", ""}, "--fallback-root"},
      {{"agents", "list", "--fallback-root="}, "--fallback-root"},
      {{"agents", "--mode"}, "--mode"},
      {{"agents", "--mode", "a", "--mode", "b"}, "--mode"},
      {{"agents", "list", "--source", "a", "--source", "b"}, "--source"},
      {{"agents", "list", "extra"}, "extra"},
  });
}

TEST(AgentsArgsTest, ModeHasAShortAndALongHelp) {
  std::string brief = help_of({"agents", "-h"});
  expect_in_order(
      brief, {"--fallback-root <FALLBACK_ROOT>", "Secondary Kivo project used only for missing agents", "--mode <MODE>",
              "Filter by mode (primary or subagent)\n", "--source <SOURCE>", "Filter by source name", "list",
              "List all agents (same as bare `kivo agents`)", "show", "Show full metadata for a named agent"});
  // The sentence that starts with `Global so` belongs to the long text alone. The newline after
  // `subagent)` in the list above holds the short text to its form without a closing full stop.
  EXPECT_EQ(brief.find("Global so"), std::string::npos) << brief;
  std::string full = help_of({"agents", "--help"});
  // The help layout indents the continuation lines of a long text.
  expect_in_order(full, {"Filter by mode (primary or subagent).\n",
                         "Global so it is accepted both as `kivo agents "
                         "--mode ...` and on the `list` subcommand (`kivo "
                         "agents list --mode ...`)."});
  expect_in_order(help_of({"agents", "show", "-h"}), {"Usage: kivo agents show [OPTIONS] <NAME>", "Agent name"});
  expect_in_order(help_of({"init", "-h"}),
                  {"Usage: kivo init [OPTIONS] [TARGET]", "Optional directory name to create for managed output",
                   "--link <DIR>", "Directories to link after initialization. Repeatable"});
}

}  // namespace
}  // namespace kivo::cli::args
