/*
 * Covers the commands `link`, `unlink`, `check` and `skills`: the records their command lines
 * produce, the lines refused as usage errors, and the help texts. The first three take one
 * positional value and at most one flag of their own, so their expected records are written
 * inline. `skills` has filters that may stand before or after its sub-command, so its expected
 * records are built with skills_with and a with lambda, and some are reused to show that both
 * positions give the same result.
 */
#include "cli/args/link_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;

// Sets the sub-command alone; the filters keep their defaults until a with lambda changes them.
SkillsArgs skills_with(std::optional<SkillsCommand> command) {
  SkillsArgs args;
  args.command = std::move(command);
  return args;
}

const SkillsCommand k_skills_list{SkillsCommand::List{}};

TEST(LinkArgsTest, CommandLinesReadBackIntoTheRecord) {
  // The second value is the force flag, so `link somewhere/else --json` expects false: `--json` is
  // accepted without touching this record.
  expect_records<LinkArgs>({
      {{"link", ".claude"}, {".claude", false}},
      {{"link", "--force", ".codex"}, {".codex", true}},
      // Whether the target is a known directory is the handler's question.
      {{"link", "somewhere/else", "--json"}, {"somewhere/else", false}},
  });
  expect_records<UnlinkArgs>({{{"unlink", ".agents"}, {".agents"}}});
  // `--force` may be given once to `link`, while `unlink` does not know it at all.
  expect_usage_errors({
      {{"link"}, "<TARGET>"},
      {{"link", "a", "b"}, "b"},
      {{"link", "a", "--force", "--force"}, "--force"},
      {{"unlink"}, "<TARGET>"},
      {{"unlink", ".a", "--force"}, "--force"},
  });
}

TEST(CheckArgsTest, CommandLinesReadBackIntoTheRecord) {
  // PATH need not be valid UTF-8: the byte 0xff never occurs in UTF-8, yet `/a\xff` must arrive
  // unchanged. Without a PATH the field stays nullopt; the current directory named in the help is
  // not filled in by parsing.
  expect_records<CheckArgs>({
      {{"check"}, {std::nullopt, false}},
      {{"check", "../pkg", "--verbose"}, {"../pkg", true}},
      {{"check", "--verbose", "/a\xff"}, {"/a\xff", true}},
  });
  // An empty PATH is refused, so it cannot be mistaken for a PATH that was left out.
  expect_usage_errors({
      {{"check", ""}, "PATH"},
      {{"check", "a", "b"}, "b"},
      {{"check", "--verbose", "--verbose"}, "--verbose"},
      {{"check", "--strict"}, "--strict"},
  });
}

TEST(SkillsArgsTest, FiltersReachTheRecordFromEitherSideOfTheSubcommand) {
  const SkillsArgs guardrails = with(skills_with(k_skills_list), [](SkillsArgs& s) { s.skill_type = "guardrail"; });
  // Expected by two rows, one with the filters before `show` and one with them after `tdd`. Every
  // filter is set, so losing any one of them in either position breaks a row.
  const SkillsArgs all_four = with(skills_with(SkillsCommand{SkillsCommand::Show{"tdd"}}), [](SkillsArgs& s) {
    s.fallback_root = "../base";
    s.skill_type = "reference";
    s.model_invocable = true;
    s.source = "tools";
  });
  expect_records<SkillsArgs>({
      {{"skills"}, skills_with(std::nullopt)},
      {{"skills", "--type", "guardrail", "list"}, guardrails},
      {{"skills", "list", "--type", "guardrail"}, guardrails},
      {{"skills", "--fallback-root", "../base", "--type", "reference", "--model-invocable", "--source", "tools", "show",
        "tdd"},
       all_four},
      {{"skills", "show", "tdd", "--fallback-root", "../base", "--type", "reference", "--model-invocable", "--source",
        "tools"},
       all_four},
      {{"skills", "show", "show"}, skills_with(SkillsCommand{SkillsCommand::Show{"show"}})},
      {{"skills", "--model-invocable"},
       with(skills_with(std::nullopt), [](SkillsArgs& s) { s.model_invocable = true; })},
      // Given on both sides, the last one counts; a flag on both sides is set.
      {{"skills", "--type", "a", "--model-invocable", "list", "--type", "b", "--model-invocable"},
       with(skills_with(k_skills_list),
            [](SkillsArgs& s) {
              s.skill_type = "b";
              s.model_invocable = true;
            })},
  });
}

TEST(SkillsArgsTest, BadCommandLinesAreUsageErrors) {
  // The option is spelled `--type` although the field is skill_type, so `--skill-type` has to be
  // refused. Repeating `--model-invocable` on one side is an error, while once on each side is
  // accepted by the test above.
  expect_usage_errors({
      {{"skills", "show"}, "<NAME>"},
      {{"skills", "--model-invocable", "--model-invocable"}, "--model-invocable"},
      {{"skills", "list", "--type", "a", "--type", "b"}, "--type"},
      {{"skills", "--skill-type", "a"}, "--skill-type"},
      {{"skills", "--fallback-root", ""}, "--fallback-root"},
      {{"skills", "frob"}, "frob"},
      {{"skills", "show", "a", "b"}, "b"},
  });
}

TEST(SkillsArgsTest, HelpNamesTheTypeValueInLowerCaseAndHasALongHelpForIt) {
  std::string brief = help_of({"skills", "-h"});
  // The newline after `principle)` pins the short text, which ends there without a full stop. The
  // long text has a full stop at the same place and then goes on.
  expect_in_order(brief, {"--fallback-root <FALLBACK_ROOT>", "Secondary Kivo project used only for missing skills",
                          "--type <skill_type>", "Filter by skill type (e.g. guardrail, reference, principle)\n",
                          "--model-invocable", "Filter to model-invocable skills only", "--source <SOURCE>",
                          "Filter by source name", "list", "List all skills (same as bare `kivo skills`)", "show",
                          "Show full metadata for a named skill"});
  EXPECT_EQ(brief.find("Global so"), std::string::npos) << brief;
  expect_in_order(help_of({"skills", "--help"}),
                  {"Filter by skill type (e.g. guardrail, reference, principle).\n",
                   "Global so it is accepted both as `kivo skills --type ...` and on the `list` subcommand (`kivo "
                   "skills list --type ...`)."});
  // The global options are on the sub-commands' help too.
  expect_in_order(help_of({"skills", "list", "-h"}), {"--type <skill_type>", "--model-invocable"});
  expect_in_order(help_of({"link", "-h"}),
                  {"<TARGET>", "Target directory to materialize (e.g. `.claude`)", "--force",
                   "Adopt collisions without an installed-content claim (overwrite + record in lock)"});
  expect_in_order(help_of({"unlink", "-h"}), {"<TARGET>", "Target directory to remove (e.g. `.agents`)"});
  expect_in_order(
      help_of({"check", "-h"}),
      {"Usage: kivo check [OPTIONS] [PATH]", "Directory to validate as a source package (default: current directory)",
       "--verbose", "Show per-item detail for launch-time fields handled by halvoran at spawn"});
}

}  // namespace
}  // namespace kivo::cli::args
