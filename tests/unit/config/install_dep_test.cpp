/*
 * Checks how one dependency entry is read from TOML, turned into a filter, validated and written
 * back. Most inputs are the text of a single value, which the helpers wrap as entry `x` of
 * `[dependencies]`, parse and pass to the deserializer. The filter tests feed the record read this
 * way to the derivation and to the validation, which are separate steps: the first yields a result
 * even for combinations the second refuses. The write tests send records through the serializer
 * and the TOML writer, and compare either the exact text or the record read back from it.
 */
#include "config/install_dep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

using Texts = std::vector<std::string>;

// The dependency table of `[dependencies]` in `toml`.
tomlio::Value dependencies_value(const std::string& toml) {
  // A parse failure is recorded with EXPECT, not ASSERT, because ASSERT macros return void and
  // cannot be used in a function that returns a value. The test goes on with an empty table.
  auto doc = tomlio::parse(toml);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text()) << "\n" << toml;
  const tomlio::Value* deps = doc ? doc->find("dependencies") : nullptr;
  // Returns a copy, since `deps` points into `doc`, which ends with this function.
  return deps != nullptr ? *deps : tomlio::Value::table();
}

// The entry `x = <value>`.
tomlio::Value entry_value(const std::string& value) {
  // `value` has to be valid TOML: the result of find is dereferenced unchecked, and a failed parse
  // yields a table without `x`. The copy is made before the temporary table is destroyed.
  return *dependencies_value("[dependencies]\nx = " + value + "\n").find("x");
}

// On a read error the test is marked as failed and gets a default record, so later comparisons
// still run and may fail as well.
InstallDep read_entry(const std::string& value) {
  auto dep = deserialize_install_dep(entry_value(value));
  EXPECT_TRUE(dep) << value << ": " << (dep ? "" : dep.error().text());
  return dep ? *dep : InstallDep{};
}

// Puts the record under the name `x`, which is why the expected texts start with
// `[dependencies.x]`.
std::string written(const InstallDep& dep) {
  tomlio::Value doc = tomlio::Value::table();
  doc.insert("dependencies", serialize_dependency_table({{"x", dep}}));
  auto text = tomlio::write_document(doc);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// Compares the bare message of the error. Its text() would add the key path and position, which
// ErrorNamesTheEntryAndKey covers.
TEST(InstallDepReadTest, ReaderOutcomes) {
  struct Case {
    const char* value;
    std::string outcome;
  };
  // Unknown keys such as `branch` are accepted whatever they hold. A subpath with `..` is refused
  // even where it would stay inside the root, as in `a/../b`, and `./` counts as empty because
  // nothing remains once the dot is dropped. Backslashes are escaped twice, once for C++ and once
  // for TOML, so `C:\\\\x` here reaches the reader as `C:\x`.
  const Case cases[] = {
      {"{}", "ok"},
      {"{ url = \"u\", branch = \"main\", nested = { a = [1, {}] } }", "ok"},
      {"[]", "invalid type: sequence, expected struct InstallDep"},
      {"[\"https://x/y\"]", "invalid type: sequence, expected struct InstallDep"},
      {"\"owner/repo\"", "invalid type: string \"owner/repo\", expected struct InstallDep"},
      {"{ url = 1 }", "invalid type: integer `1`, expected a string"},
      {"{ version = 1.0 }", "invalid type: floating point `1.0`, expected a string"},
      {"{ path = true }", "invalid type: boolean `true`, expected path string"},
      {"{ subpath = \"../x\" }", "subpath cannot escape package root: ../x"},
      {"{ subpath = \"a/../b\" }", "subpath cannot escape package root: a/../b"},
      {"{ subpath = \"/x\" }", "subpath must be relative, got absolute value: /x"},
      {"{ subpath = \"C:\\\\x\" }", "subpath must be relative, got absolute value: C:\\x"},
      {"{ subpath = \"\" }", "subpath cannot be empty"},
      {"{ subpath = \"./\" }", "subpath cannot be empty"},
      {"{ dialect = \"opencode\" }",
       "unknown variant `opencode`, expected one of `claude`, `codex`, `open-code`, `cursor`, `kivo-native`"},
      {"{ dialect = \"Claude\" }",
       "unknown variant `Claude`, expected one of `claude`, `codex`, `open-code`, `cursor`, `kivo-native`"},
      {"{ agents = \"a\" }", "invalid type: string \"a\", expected a sequence"},
      {"{ skills = [\"a\", 2] }", "invalid type: integer `2`, expected a string"},
      {"{ rename = { a = 1 } }", "invalid type: integer `1`, expected a string"},
      {"{ rename = [\"a\", \"b\"] }", "invalid type: sequence, expected a map"},
      {"{ only_skills = \"yes\" }", "invalid type: string \"yes\", expected a boolean"},
      // The filter is read after the entry's own keys, whatever their order.
      {"{ agents = 1, url = 2 }", "invalid type: integer `2`, expected a string"},
  };
  for (const Case& c : cases) {
    auto dep = deserialize_install_dep(entry_value(c.value));
    EXPECT_EQ(dep ? "ok" : dep.error().message, c.outcome) << c.value;
  }
}

TEST(InstallDepReadTest, FieldsAsStored) {
  InstallDep dep = read_entry(
      "{ url = \"github.com/o/r\", path = \"..\\\\pkgs\\\\a\", subpath = \"./skills/\", version = \"v1\", "
      "dialect = \"open-code\", agents = [], exclude = [\"x\"], rename = { b = \"x\", a = \"y\" }, "
      "only_skills = false, only_agents = true }");
  EXPECT_EQ(dep.url, "github.com/o/r") << "no scheme added here";
  ASSERT_TRUE(dep.path);
  // The entry holds `..\pkgs\a`; the reader stores it with forward slashes.
  EXPECT_EQ(dep.path->string(), "../pkgs/a");
  ASSERT_TRUE(dep.subpath);
  // Normalising drops both the leading `./` and the trailing slash of `./skills/`.
  EXPECT_EQ(dep.subpath->str(), "skills");
  EXPECT_EQ(dep.version, "v1");
  EXPECT_EQ(dep.dialect, types::Dialect::OpenCode);
  // A list given as `[]` is stored as set but empty, while the missing `skills` stays unset. The
  // filter derivation depends on that difference.
  EXPECT_EQ(dep.filter.agents, Texts{});
  EXPECT_FALSE(dep.filter.skills);
  EXPECT_EQ(dep.filter.exclude, Texts{"x"});
  ASSERT_TRUE(dep.filter.rename);
  // Pairs keep the order of the file, `b` before `a`, and are not sorted.
  EXPECT_EQ(dep.filter.rename->entries(),
            (std::vector<std::pair<std::string, std::string>>{{"b", "x"}, {"a", "y"}}));
  EXPECT_FALSE(dep.filter.only_skills);
  EXPECT_TRUE(dep.filter.only_agents);
}

TEST(InstallDepReadTest, ErrorNamesTheEntryAndKey) {
  // The valid entry comes first, so the error has to name the entry that failed and not just the
  // first one.
  auto deps = deserialize_dependency_table(
      dependencies_value("[dependencies.good]\nurl = \"u\"\n\n[dependencies.bad]\nsubpath = \"../x\"\n"));
  ASSERT_FALSE(deps);
  tomlio::TomlError error = deps.error();
  error.within("dependencies");
  EXPECT_EQ(error.text(), "subpath cannot escape package root: ../x (at `dependencies.bad.subpath`, line 5, column 11)");
}

// Derivation goes by precedence: only_skills, then only_agents, then agents or skills, then
// exclude, then everything. Lower settings are ignored, so a record with both flags and a list
// becomes OnlySkills.
TEST(DependencyFilterTest, Derivation) {
  struct Case {
    const char* value;
    DependencyFilter filter;
  };
  using F = DependencyFilter;
  // A list counts by being present, not by having items: `agents = []` gives an Include that names
  // nothing, and `exclude = []` gives an Exclude, not All. Flags set to false count as absent.
  const Case cases[] = {
      {"{}", {F::All{}}},
      {"{ exclude = [] }", {F::Exclude{{}}}},
      {"{ exclude = [\"a\", \"b\"] }", {F::Exclude{{"a", "b"}}}},
      {"{ agents = [] }", {F::Include{{}, {}}}},
      {"{ skills = [\"s\"] }", {F::Include{{}, {"s"}}}},
      {"{ agents = [\"a\"], skills = [\"s\"], exclude = [\"e\"] }", {F::Include{{"a"}, {"s"}}}},
      {"{ only_skills = true, only_agents = true, agents = [\"a\"] }", {F::OnlySkills{}}},
      {"{ only_agents = true, exclude = [\"e\"] }", {F::OnlyAgents{}}},
      {"{ only_skills = false, only_agents = false }", {F::All{}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dependency_filter(read_entry(c.value).filter), c.filter) << c.value;
  }
}

// Rows that break several rules show which check comes first: both flags together, then a flag
// with agents or skills, then a flag with exclude, and last the lists with exclude.
TEST(DependencyFilterTest, ValidationInCheckOrder) {
  struct Case {
    const char* value;
    std::string outcome;
  };
  // Empty lists conflict just like filled ones, so `only_skills = true` with `exclude = []` is
  // refused.
  const Case cases[] = {
      {"{}", "ok"},
      {"{ agents = [], skills = [] }", "ok"},
      {"{ exclude = [] }", "ok"},
      {"{ only_skills = true }", "ok"},
      {"{ only_skills = true, only_agents = true, agents = [\"a\"], exclude = [] }",
       "config error: invalid config: dependency `dep`: only_skills and only_agents are mutually exclusive"},
      {"{ only_agents = true, skills = [\"s\"], exclude = [] }",
       "config error: invalid config: dependency `dep`: only_skills/only_agents cannot combine with agents/skills "
       "lists"},
      {"{ only_skills = true, exclude = [] }",
       "config error: invalid config: dependency `dep`: only_skills/only_agents cannot combine with exclude"},
      {"{ agents = [], exclude = [\"e\"] }",
       "config error: source `dep` uses both agents/skills and exclude \u2014 pick one"},
      {"{ skills = [\"s\"], exclude = [] }",
       "config error: source `dep` uses both agents/skills and exclude \u2014 pick one"},
  };
  for (const Case& c : cases) {
    Result<void> status = validate_dependency_filter("dep", read_entry(c.value).filter);
    EXPECT_EQ(status ? "ok" : status.error().message(), c.outcome) << c.value;
  }
  // Looks at the error's type as well as its text, so that callers can tell a filter conflict from
  // other config errors. The pointers below point into `conflict`, which has to outlive them.
  Result<void> conflict = validate_dependency_filter("cli", read_entry("{ agents = [], exclude = [] }").filter);
  ASSERT_FALSE(conflict);
  const auto* config = conflict.error().get_if<AppError::Config>();
  ASSERT_NE(config, nullptr);
  const auto* kind = std::get_if<ConfigError::FilterConflict>(&config->error.value);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->source_name, "cli");
}

TEST(InstallDepWriteTest, KeyOrderAndOmissions) {
  // The keys are scrambled to show that the writer uses its own fixed order. The unknown `branch`
  // and the false `only_skills` disappear, while the empty `agents` and `exclude` are written
  // because they are set.
  InstallDep dep = read_entry(
      "{ only_agents = true, rename = { b = \"x\", a = \"y\" }, exclude = [], skills = [\"s1\", \"s2\"], "
      "agents = [], dialect = \"kivo-native\", version = \"^1\", subpath = \"a/./b\", path = \"C:\\\\work\\\\p\", "
      "url = \"https://h/o/r\", only_skills = false, branch = \"dev\" }");
  // `rename` becomes a table of its own after the plain keys. In TOML, keys after a header belong
  // to that header, so any written later would end up inside `rename`.
  EXPECT_EQ(written(dep),
            "[dependencies.x]\n"
            "url = \"https://h/o/r\"\n"
            "path = \"C:/work/p\"\n"
            "subpath = \"a/b\"\n"
            "version = \"^1\"\n"
            "dialect = \"kivo-native\"\n"
            "agents = []\n"
            "skills = [\n    \"s1\",\n    \"s2\",\n]\n"
            "exclude = []\n"
            "only_agents = true\n"
            "\n[dependencies.x.rename]\nb = \"x\"\na = \"y\"\n");

  EXPECT_EQ(written(InstallDep{}), "[dependencies.x]\n") << "an entry without keys stays an empty table";
}

TEST(InstallDepWriteTest, RoundTripAndEquality) {
  // The empty `rename` and `skills` matter here: if the writer left them out, they would come back
  // unset and the records would differ.
  const char* values[] = {
      "{}",
      "{ url = \"u\", version = \"latest\", rename = {} }",
      "{ path = \"..\\\\tools\", agents = [\"a\"], skills = [], only_skills = true }",
      "{ subpath = \"x/y\", dialect = \"cursor\", exclude = [\"z\"], rename = { q = \"r\" } }",
  };
  for (const char* value : values) {
    InstallDep dep = read_entry(value);
    auto doc = tomlio::parse(written(dep));
    ASSERT_TRUE(doc) << value;
    auto back = deserialize_install_dep(*doc->find("dependencies")->find("x"));
    ASSERT_TRUE(back) << value << ": " << back.error().text();
    EXPECT_EQ(*back, dep) << value;
  }

  // These records are built in code, without the reader's slash conversion, so the equality
  // operator itself has to treat both spellings alike.
  InstallDep windows;
  windows.path = std::filesystem::path("..\\pkgs\\a");
  InstallDep posix;
  posix.path = std::filesystem::path("../pkgs/a");
  EXPECT_EQ(windows, posix) << "'\\' and '/' name the same path";
  // Shows that the path does take part in the comparison.
  posix.path = std::filesystem::path("../pkgs/b");
  EXPECT_NE(windows, posix);

  InstallDep unset;
  InstallDep empty;
  empty.filter.agents = Texts{};
  EXPECT_NE(unset, empty) << "an unset list equals only an unset list";

  InstallDep ab = read_entry("{ rename = { a = \"1\", b = \"2\" } }");
  InstallDep ba = read_entry("{ rename = { b = \"2\", a = \"1\" } }");
  EXPECT_NE(ab, ba) << "rename pairs compare in order";
  EXPECT_NE(read_entry("{ path = \"p\" }"), read_entry("{}"));
}

}  // namespace
}  // namespace kivo::config
