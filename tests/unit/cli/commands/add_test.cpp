/*
 * Tests the add command from its pure helpers up to the refusals of `run`. Specifiers and the
 * subpath option become a name and an `InstallDep`, argument lists become a `FilterConfig` with a
 * short description, and upsert outcomes become the printed report. Most tests are tables of cases
 * walked by one loop, with `add_args_of` supplying the arguments. Only the last test calls `run`,
 * on a temporary project whose manifest must come out unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/add.hpp"
#include "source/parse/source_parser.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::cli::add {
namespace {

namespace stdfs = std::filesystem;

// Builds arguments with only sources and subpath filled; every other field keeps its default, so a
// test sets just the filter it is about.
args::AddArgs add_args_of(std::vector<std::string> sources, std::optional<std::string> subpath = std::nullopt) {
  args::AddArgs args;
  args.sources = std::move(sources);
  args.subpath = std::move(subpath);
  return args;
}

// The dependency name is the last part of the source, with the normalized subpath appended when
// there is one: `owner/repo` with `./plugins//review/` gives the subpath `plugins/review` and the
// name `repo/plugins/review`. Backslashes count as separators, and a `.git` ending is dropped from
// the name.
TEST(AddSourceArg, NamesAndSubpathsOfEachForm) {
  struct Case {
    std::string source;
    std::optional<std::string> subpath_option;
    std::string name;
    std::optional<std::string> subpath;
    std::optional<std::string> version;
    // Defaults to false so that rows for remote sources can leave it out. It stands for two
    // expectations below: a local source has a path and no URL, a remote one the reverse.
    bool local = false;
  };
  const std::vector<Case> cases = {
      {"owner/repo", std::nullopt, "repo", std::nullopt, std::nullopt},
      {"owner/repo", "./plugins//review/", "repo/plugins/review", "plugins/review", std::nullopt},
      {"owner/repo", "plugins\\review", "repo/plugins/review", "plugins/review", std::nullopt},
      {"owner/repo/plugins/review", std::nullopt, "repo/plugins/review", "plugins/review", std::nullopt},
      // The specifier's own subpath and an equal option agree.
      {"owner/repo/plugins/review", "plugins/review", "repo/plugins/review", "plugins/review", std::nullopt},
      {"owner/repo@v1.2", std::nullopt, "repo", std::nullopt, "v1.2"},
      {"file:///srv/git/tools.git#main", std::nullopt, "tools", std::nullopt, "main"},
      {"./vendor/helpers", std::nullopt, "helpers", std::nullopt, std::nullopt, true},
      {"./vendor/helpers", "sub", "helpers/sub", "sub", std::nullopt, true},
  };
  for (const Case& c : cases) {
    args::AddArgs args = add_args_of({c.source}, c.subpath_option);
    config::FilterConfig filter;
    // A filter that is not empty, so that the comparison below shows it was carried into the
    // dependency and not replaced by a default one.
    filter.exclude = std::vector<std::string>{"x"};
    auto parsed = parse_source_arg(c.source, args, filter);
    ASSERT_TRUE(parsed) << c.source << ": " << parsed.error().message();
    EXPECT_EQ(parsed->first, c.name) << c.source;
    const config::InstallDep& dep = parsed->second;
    // Turned into an optional string first, so that an absent subpath compares equal to `nullopt`
    // and is not confused with an empty one.
    EXPECT_EQ(dep.subpath ? std::optional<std::string>(dep.subpath->str()) : std::nullopt, c.subpath) << c.source;
    EXPECT_EQ(dep.version, c.version) << c.source;
    EXPECT_EQ(dep.path.has_value(), c.local) << c.source;
    EXPECT_EQ(dep.url.has_value(), !c.local) << c.source;
    EXPECT_EQ(dep.filter, filter) << c.source;
    EXPECT_FALSE(dep.dialect) << c.source;
  }
}

// Subpaths are refused as soon as they hold `..`, even where the result would stay inside:
// `plugins/../x` amounts to `x` and still fails. A drive prefix such as `C:/` counts as absolute
// on every platform. A lone `.` normalizes to nothing and is reported as empty.
TEST(AddSourceArg, RefusedSubpathsAndSpecifiers) {
  struct Case {
    std::string source;
    std::optional<std::string> subpath_option;
    std::string message;
  };
  // The parser's own message for an empty specifier is asked for here and only the prefix is
  // spelled out, so rewording the parser error does not break this test. It relies on the parser
  // failing for an empty specifier.
  std::string unparsable = "config error: invalid config: " + source::parse::parse_source_spec("").error().message();
  const std::vector<Case> cases = {
      {"owner/repo", "plugins/../x", "config error: invalid config: subpath cannot escape package root: plugins/../x"},
      {"owner/repo", "..", "config error: invalid config: subpath cannot escape package root: .."},
      {"owner/repo", "/abs", "config error: invalid config: subpath must be relative, got absolute value: /abs"},
      {"owner/repo", "C:/abs", "config error: invalid config: subpath must be relative, got absolute value: C:/abs"},
      {"owner/repo", ".", "config error: invalid config: subpath cannot be empty"},
      {"owner/repo/plugins/review", "./plugins/other/",
       "invalid request: conflicting subpath input: source provides `plugins/review` but --subpath provides "
       "`plugins/other`"},
      {"", std::nullopt, unparsable},
  };
  // A conflict is reported with normalized values: the option `./plugins/other/` appears in the
  // message as `plugins/other`.
  for (const Case& c : cases) {
    auto parsed = parse_source_arg(c.source, add_args_of({c.source}, c.subpath_option), {});
    ASSERT_FALSE(parsed) << c.source;
    EXPECT_EQ(parsed.error().message(), c.message) << c.source;
  }
}

// An absent list and an empty one are different things to the description: an absent list is left
// out, while a present empty one prints as `skills=[]`. A filter with nothing to describe reads
// `all`.
TEST(AddFilter, CommandFilterAndItsDescription) {
  args::AddArgs args = add_args_of({"owner/repo"});
  EXPECT_FALSE(filter_is_set(command_filter(args)));
  EXPECT_EQ(describe_filter(command_filter(args)), "all");
  args.agents = {"a", "b"};
  args.skills = {"c"};
  config::FilterConfig lists = command_filter(args);
  EXPECT_TRUE(filter_is_set(lists));
  // Empty argument lists have to stay unset in the filter. A present but empty exclude would show
  // up in the description and in later comparisons of filters.
  EXPECT_FALSE(lists.exclude);
  EXPECT_FALSE(lists.rename);
  EXPECT_EQ(describe_filter(lists), "agents=[a,b], skills=[c]");

  struct Case {
    config::FilterConfig filter;
    std::string text;
  };
  // Starts from the copy with agents and skills and sets both flags, to show the precedence:
  // `only_skills` wins over `only_agents`, and either flag hides the lists. `run` refuses such
  // combinations, but the description still has to be definite.
  config::FilterConfig only_skills = lists;
  only_skills.only_skills = true;
  only_skills.only_agents = true;
  config::FilterConfig only_agents;
  only_agents.only_agents = true;
  only_agents.exclude = std::vector<std::string>{"x"};
  // The fields are assigned in the reverse of the printed order, which is fixed as agents, skills,
  // exclude.
  config::FilterConfig all_three;
  all_three.exclude = std::vector<std::string>{"d"};
  all_three.skills = std::vector<std::string>{};
  all_three.agents = std::vector<std::string>{"a"};
  // A filter with nothing but a rename table still reads `all`, because renames are not part of
  // the description.
  config::FilterConfig renamed;
  renamed.rename = types::OrderedMap<std::string>{};
  renamed.rename->insert_or_assign("old", "new");
  const std::vector<Case> cases = {
      {only_skills, "only_skills=true"},
      {only_agents, "only_agents=true"},
      {all_three, "agents=[a], skills=[], exclude=[d]"},
      {renamed, "all"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_filter(c.filter), c.text);
  }
}

TEST(AddReport, NewAndUpdatedDependencies) {
  // Set for the whole test, since the expected report is plain text without colour codes.
  test::ScopedEnv no_color("NO_COLOR", "1");
  config::FilterConfig exclude_a;
  exclude_a.exclude = std::vector<std::string>{"a"};
  config::FilterConfig agents_b;
  agents_b.agents = std::vector<std::string>{"b"};
  config::FilterConfig renamed = exclude_a;
  renamed.rename = types::OrderedMap<std::string>{};
  renamed.rename->insert_or_assign("x", "y");

  std::vector<sync::UpsertOutcome> upserts;
  // The last value picks the line: false prints the dependency as added, true as already existing.
  // The fourth value is the new filter and the fifth the previous one, so `swapped` goes from
  // `exclude=[a]` to `agents=[b]`.
  upserts.push_back({"fresh", std::nullopt, "^1", {}, std::nullopt, false});
  upserts.push_back({"swapped", "^1", "^1", agents_b, exclude_a, true});
  // Equal filters before and after: only the updated line is printed, with no line about filters.
  upserts.push_back({"same", std::nullopt, std::nullopt, exclude_a, exclude_a, true});
  // Only the rename table differs: a change all the same, though never described.
  upserts.push_back({"renamed", std::nullopt, std::nullopt, renamed, exclude_a, true});
  EXPECT_EQ(added_text(upserts),
            "  added dependency `fresh`\n"
            "  \u26a0 dependency `swapped` already exists \u2014 updated\n"
            "  filters changed: exclude=[a] \u2192 agents=[b]\n"
            "  \u26a0 dependency `same` already exists \u2014 updated\n"
            "  \u26a0 dependency `renamed` already exists \u2014 updated\n"
            "  filters changed: exclude=[a] \u2192 exclude=[a]\n");
}

// The refusals of the command itself come before any source is fetched or
// any file is written, in this order.
TEST(AddRun, RefusalsWriteNothing) {
  test::TempDir dir;
  config::ProjectContext context{stdfs::canonical(dir.path()), false};
  // The comment line makes a rewrite visible: even one that keeps the settings but puts the file
  // in canonical form would differ from this text.
  test::write_file(dir / "kivo.toml", "# mine\n[dependencies]\n");

  struct Case {
    args::AddArgs args;
    std::string message;
  };
  // Builds the arguments inside the table: `edit` receives them by reference after the sources are
  // set, so each row shows just what it changes.
  auto with = [](std::vector<std::string> sources, auto&& edit) {
    args::AddArgs args = add_args_of(std::move(sources));
    edit(args);
    return args;
  };
  const std::string only_lists = "config error: invalid config: dependency `cli`: only_skills/only_agents cannot "
                                 "combine with agents/skills lists";
  // The filter refusals name the dependency `cli`, not `b` from the source `a/b`. With two
  // sources, a filter or a subpath is refused outright, since it could not be told which source it
  // belongs to.
  const std::vector<Case> cases = {
      {with({"a/b", "c/d"}, [](args::AddArgs& a) { a.agents = {"x"}; }),
       "invalid request: filters may only be used when adding exactly one source"},
      {with({"a/b", "c/d"}, [](args::AddArgs& a) { a.only_skills = true; }),
       "invalid request: filters may only be used when adding exactly one source"},
      {with({"a/b", "c/d"}, [](args::AddArgs& a) { a.subpath = "x"; }),
       "invalid request: --subpath requires exactly one source argument"},
      {with({"a/b"}, [](args::AddArgs& a) { a.only_skills = a.only_agents = true; }),
       "config error: invalid config: dependency `cli`: only_skills and only_agents are mutually exclusive"},
      {with({"a/b"}, [](args::AddArgs& a) {
         // The flag and a list of the other kind: they do not contradict each other on one kind of
         // item, yet are refused as a pair all the same.
         a.only_agents = true;
         a.skills = {"s"};
       }),
       only_lists},
      {with({"a/b"}, [](args::AddArgs& a) {
         a.only_skills = true;
         a.exclude = {"e"};
       }),
       "config error: invalid config: dependency `cli`: only_skills/only_agents cannot combine with exclude"},
      {with({"a/b"}, [](args::AddArgs& a) {
         a.agents = {"x"};
         a.exclude = {"e"};
       }),
       "config error: source `cli` uses both agents/skills and exclude \u2014 pick one"},
      // A bad second source stops the command although the first parsed.
      {with({"a/b", ""}, [](args::AddArgs&) {}),
       "config error: invalid config: " + source::parse::parse_source_spec("").error().message()},
      {with({"a/b"}, [](args::AddArgs& a) { a.subpath = "../up"; }),
       "config error: invalid config: subpath cannot escape package root: ../up"},
      {with({"a/b/c"}, [](args::AddArgs& a) { a.subpath = "d"; }),
       "invalid request: conflicting subpath input: source provides `c` but --subpath provides `d`"},
  };
  // All cases run in the same project directory, so the two checks after the loop cover every one
  // of them: a write by any case would still be there.
  for (const Case& c : cases) {
    Result<int> result = run(c.args, context, false);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
  }
  EXPECT_EQ(test::read_file(dir / "kivo.toml"), "# mine\n[dependencies]\n");
  EXPECT_FALSE(stdfs::exists(dir / ".kivo"));
}

}  // namespace
}  // namespace kivo::cli::add
