/*
 * Runs command lines for the add, override, adopt and why commands through the real parser and
 * compares the outcome. Accepted lines must give the expected record, refused ones must fail as
 * usage errors containing a given text, and help output must show its pieces in order. The table
 * helpers put the program name in front, so each row starts with the command word.
 */
#include "cli/args/add_args.hpp"

#include "args_table.hpp"

namespace kivo::cli::args {
namespace {

using namespace args_table;

// Sets the sources alone; rows that expect options too change the result through with().
AddArgs adding(std::vector<std::string> sources) {
  AddArgs args;
  args.sources = std::move(sources);
  return args;
}

TEST(AddArgsTest, CommandLinesReadBackIntoTheRecord) {
  expect_records<AddArgs>({
      {{"add", "owner/repo"}, adding({"owner/repo"})},
      {{"add", "owner/repo", "--agents", "a,b", "--agents", "c", "--exclude", "x"},
       with(adding({"owner/repo"}),
            [](AddArgs& a) {
              // Repeated options add to one list and each value is split at commas: "a,b" followed
              // by "c" gives three agents.
              a.agents = {"a", "b", "c"};
              a.exclude = {"x"};
            })},
      // Positional values are never split.
      {{"add", "a,b"}, adding({"a,b"})},
      // The grammar lets every filter combine; refusing is the handler's.
      {{"add", "one", "two", "--only-skills", "--only-agents", "--agents", "a"},
       with(adding({"one", "two"}),
            [](AddArgs& a) {
              a.only_skills = a.only_agents = true;
              a.agents = {"a"};
            })},
      {{"add", "--subpath=pkg", "x@1.2", "--skills", "s1,,s2", "--json", "./local", "--ignore-requires-kivo"},
       with(adding({"x@1.2", "./local"}),
            [](AddArgs& a) {
              // Sources may stand between options and keep their order. The version stays part of
              // the source text, and `--json` leaves no mark on the expected record.
              a.subpath = "pkg";
              // An empty piece between commas is kept, so "s1,,s2" gives three entries.
              a.skills = {"s1", "", "s2"};
              a.ignore_requires_kivo = true;
            })},
      {{"add", "x", "--subpath", "", "--exclude", "a,b", "--exclude=c", "--ignore-requires-halvoran"},
       with(adding({"x"}),
            [](AddArgs& a) {
              // An empty subpath is accepted by the parser, unlike the empty `--path` of the
              // override command.
              a.subpath = "";
              a.exclude = {"a", "b", "c"};
              a.ignore_requires_halvoran = true;
            })},
  });
}

TEST(AddArgsTest, BadCommandLinesAreUsageErrors) {
  // The second text of each row is only a piece that the message must contain. The rows show that
  // the list options may repeat but `--subpath` and the plain flags may not, that a flag refuses
  // even `=true`, and that a source must be valid UTF-8.
  expect_usage_errors({
      {{"add"}, "the following required arguments were not provided:\n  <SOURCES>"},
      {{"add", "--agents", "a"}, "<SOURCES>"},
      {{"add", "x", "--subpath", "a", "--subpath", "b"}, "--subpath"},
      {{"add", "x", "--only-skills", "--only-skills"}, "--only-skills"},
      {{"add", "x", "--agents"}, "--agents"},
      {{"add", "x", "--frozen"}, "--frozen"},
      {{"add", "x", "--only-agents=true"}, "unexpected value for '--only-agents': a flag takes no value"},
      {{"add", "x", "--only-agents=false"}, "--only-agents"},
      {{"add", "\xff"}, "UTF-8"},
  });
}

TEST(OverrideArgsTest, CommandLinesReadBackIntoTheRecord) {
  // The path is kept as typed, without being resolved, and may hold bytes that aren't valid UTF-8,
  // which a source of the add command may not.
  expect_records<OverrideArgs>({
      {{"override", "tools", "--path", "../tools"}, {"tools", "../tools"}},
      {{"override", "--path=../tools", "tools"}, {"tools", "../tools"}},
      {{"override", "tools", "--path", "/a\xff"}, {"tools", "/a\xff"}},
  });
}

TEST(OverrideArgsTest, BadCommandLinesAreUsageErrors) {
  // When both the source and the path are absent, one message lists the two together, so a user
  // doesn't find them one at a time.
  expect_usage_errors({
      {{"override", "tools", "../tools"}, "../tools"},
      {{"override", "--path", "../tools"}, "<SOURCE>"},
      {{"override", "tools"}, "--path <PATH>"},
      {{"override"}, "the following required arguments were not provided:\n  <SOURCE>\n  --path <PATH>"},
      {{"override", "tools", "--path", ""}, "--path"},
      {{"override", "tools", "--path", "a", "--path", "b"}, "--path"},
  });
}

TEST(AdoptArgsTest, CommandLinesReadBackIntoTheRecord) {
  // The second field is the dry-run flag, which may stand before or after the path. `--json` again
  // changes nothing in the record.
  expect_records<AdoptArgs>({
      {{"adopt", ".claude/agents/reviewer.md"}, {".claude/agents/reviewer.md", false}},
      {{"adopt", "--dry-run", ".claude/agents/reviewer.md"}, {".claude/agents/reviewer.md", true}},
      {{"adopt", ".claude/skills/x", "--dry-run", "--json"}, {".claude/skills/x", true}},
  });
}

TEST(AdoptArgsTest, BadCommandLinesAreUsageErrors) {
  // An empty path is refused during parsing, so it never becomes a record.
  expect_usage_errors({
      {{"adopt"}, "<PATH>"},
      {{"adopt", ""}, "PATH"},
      {{"adopt", "a", "b"}, "b"},
      {{"adopt", "a", "--dry-run", "--dry-run"}, "--dry-run"},
  });
}

TEST(WhyArgsTest, CommandLinesReadBackIntoTheRecord) {
  // The rows with and without `--json` expect the same record, wherever the flag stands.
  expect_records<WhyArgs>({
      {{"why", "coder"}, {"coder"}},
      {{"why", "coder", "--json"}, {"coder"}},
      {{"why", "--json", "frontend-design"}, {"frontend-design"}},
  });
  // Exactly one name is taken: none and two are both errors.
  expect_usage_errors({
      {{"why"}, "<NAME>"},
      {{"why", "a", "b"}, "b"},
      {{"why", "--verbose", "a"}, "--verbose"},
  });
}

TEST(AddArgsTest, HelpShowsTheArgumentsInOrderWithTheirTexts) {
  // Each piece is searched for after the end of the previous one. The usage line already contains
  // `<SOURCES>`, so the next piece has to be found again in the argument list below it.
  expect_in_order(
      help_of({"add", "--help"}),
      {"Usage: kivo add [OPTIONS] <SOURCES>...", "<SOURCES>",
       "Source specifiers (one or more): owner/repo, owner/repo@version, URL, or local path", "--subpath <SUBPATH>",
       "Root the fetched source at a package subdirectory", "--agents <AGENTS>",
       "Only install specific agents from this source", "--skills <SKILLS>",
       "Only install specific skills from this source", "--exclude <EXCLUDE>",
       "Exclude specific items from this source", "--only-skills", "Install only skills from this source (no agents)",
       "--only-agents", "Install only agents (plus their transitive skill deps) from this source",
       "--ignore-requires-kivo", "Ignore package `requires-kivo` version constraints", "--ignore-requires-halvoran",
       "Ignore package `requires-halvoran` version constraints"});
  // These three use the short `-h`, while the add command above uses `--help`.
  expect_in_order(help_of({"override", "-h"}), {"Usage: kivo override [OPTIONS] <SOURCE>", "Source name to override",
                                                "--path <PATH>", "Local path to use instead"});
  expect_in_order(help_of({"adopt", "-h"}), {"<PATH>", "Path to an unmanaged item under a managed target directory",
                                             "--dry-run", "Show what would happen without moving content or syncing"});
  expect_in_order(help_of({"why", "-h"}), {"<NAME>", "Item name to explain (e.g., \"frontend-design\" or \"coder\")"});
}

}  // namespace
}  // namespace kivo::cli::args
