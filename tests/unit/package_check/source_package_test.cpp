/*
 * Checks the errors, warnings and counts that scanning a source package returns. The first fixture
 * works on local trees: a table row is written to a temporary directory and scanned, and its
 * expected texts are compared in order once their placeholders are filled in. The second fixture
 * builds a git remote in SetUp, and its tests write a manifest pointing at a dependency, so that
 * skill references are looked up outside the package. Both set KIVO_CACHE_DIR to a folder below
 * their temporary directory before a scan starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "package_check/source_package.hpp"
#include "support/git_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::package_check {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;
using test::write_file;

using Files = std::map<std::string, std::string>;
using Links = std::map<std::string, std::string>;  // link path -> target, both relative

// The name matches the folder skills/good, so a tree that holds it there gets no dirname warning
// from it.
constexpr const char* k_good_skill = "---\nname: good\ndescription: Fine\n---\nBody.\n";

// One package tree per row; texts naming paths use "{dir}" for the package.
struct ScanCase {
  const char* label;
  Files files;
  Links links;
  // Both lists are complete and ordered: one finding more, one fewer or two swapped fail the row.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // The counts say how many items the scan accepted, not how many files exist. Two agent files
  // that both carry the name `a` count as 1, and symlinked items are left out.
  std::uint64_t agents;
  std::uint64_t skills;
};

// Replaces the placeholders until none is left. For a package at /tmp/p, `{dir}/agents/a.md`
// becomes `/tmp/p/agents/a.md` and `{name}` becomes `p`. The numbers 5 and 6 are the lengths of
// the two placeholders and must change with them. The search restarts at the front each time, so
// the loops end only if the inserted path does not itself contain the placeholder.
std::string filled(std::string text, const stdfs::path& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
    text.replace(at, 5, dir.string());
  }
  for (std::size_t at = text.find("{name}"); at != std::string::npos; at = text.find("{name}")) {
    text.replace(at, 6, dir.filename().string());
  }
  return text;
}

class PackageScanTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Initialized after tmp, which it reads, so the order of these two members matters.
  test::ScopedEnv cache{"KIVO_CACHE_DIR", (tmp / "cache").string()};
};

// A tree without kivo.toml has no dependencies to search, so a reference to a skill it lacks is
// only a warning, as `ghost` shows in the row on duplicate names. The fixture with a git
// dependency further down gets an error for the same kind of reference.
TEST_F(PackageScanTest, FindingsOfEachTreeInStepOrder) {
  // Some rows differ by one file to show what that file changes. A skill without a description is
  // an error on its own, but a warning once .claude/skills/keep exists. The skill in `keep` is not
  // counted itself: the tree holds two SKILL.md files and the row expects 1. Its name, `good`,
  // differs from its folder too, yet no warning about that is expected.
  const std::vector<ScanCase> cases = {
      {"empty", {}, {}, {"no agents or skills found — is this a kivo source package?"}, {}, 0, 0},
      {"filename differs from name",
       {{"agents/coder.md", "---\nname: reviewer\ndescription: Reviews\n---\n"}},
       {},
       {},
       {"agent filename `coder.md` doesn't match name `reviewer` in frontmatter"},
       1,
       0},
      {"no front matter",
       {{"agents/plain.md", "Just text.\n"}},
       {},
       {},
       {"agent `plain` has no `name` in frontmatter", "agent `plain` has no `description`"},
       1,
       0},
      {"duplicate names, the second's references still read",
       {{"agents/a.md", "---\nname: a\ndescription: A\n---\n"},
        {"agents/b.md", "---\nname: a\ndescription: B\nskills: [ghost]\n---\n"}},
       {},
       {"duplicate agent name `a` in {dir}/agents/a.md and {dir}/agents/b.md"},
       {"agent filename `b.md` doesn't match name `a` in frontmatter",
        "external dependency: `ghost` (referenced by: a)"},
       1,
       0},
      {"harness override value warns, unknown harness fails",
       {{"agents/x.md", "---\nname: x\ndescription: X\nharness: banana\nharness-overrides:\n  claude:\n    k: null\n---\n"}},
       {},
       {"agent `x`: unknown harness `banana`; known: claude, codex, opencode, cursor, pi"},
       {"agent `x`: agent field `harness-overrides.claude.k` has invalid value `null`; allowed: non-null scalar, array, or map value"},
       1,
       0},
      {"yolo approval warns, removed mcp-tools fails",
       {{"agents/y.md", "---\nname: y\ndescription: Y\napproval: yolo\nmcp-tools: [a]\n---\n"}},
       {},
       {"agent `y`: agent field `mcp-tools` has been removed; use `mcp(server)` or `mcp(server/tool)` entries in `tools:` / `disallowed-tools:` instead"},
       {"agent `y`: agent uses deprecated `approval: yolo`; use `approval: never` instead"},
       1,
       0},
      {"a package that is one skill: no link test, the dirname warning",
       {{"SKILL.md", "---\nname: other\ndescription: One\n---\n"}},
       {},
       {},
       {"skill dirname `{name}` doesn't match name `other` in frontmatter"},
       0,
       1},
      {"skills entries without SKILL.md, sorted after the items",
       {{"skills/good/SKILL.md", k_good_skill}, {"skills/zeta/notes.md", "x"}, {"skills/file.txt", "x"}},
       {},
       {"skill `file.txt` is missing SKILL.md", "skill `zeta` is missing SKILL.md"},
       {},
       0,
       1},
      {"kivo-native skill without description: one error",
       {{"skills/nodesc/SKILL.md", "---\nname: nodesc\n---\n"}},
       {},
       {"skill `nodesc`: "},
       {},
       0,
       1},
      {"claude-dialect skill without description: the warning",
       {{"skills/nodesc/SKILL.md", "---\nname: nodesc\n---\n"}, {".claude/skills/keep/SKILL.md", k_good_skill}},
       {},
       {},
       {"skill `nodesc` has no `description`"},
       0,
       1},
      {"cursor rule applied on request needs no description",
       {{"skills/rule/SKILL.md", "---\nname: rule\nalwaysApply: false\n---\n"},
        {".cursor/skills/keep/SKILL.md", k_good_skill}},
       {},
       {},
       {},
       0,
       1},
      {"links are skipped with a warning and not counted",
       {{"agents/real.md", "---\nname: real\ndescription: R\n---\n"}, {"skills/good/SKILL.md", k_good_skill}},
       {{"agents/linked.md", "real.md"}, {"skills/linked", "good"}},
       {},
       {"skipping symlinked agent `linked` — source packages should not contain symlinks",
        "skipping symlinked skill `linked` — source packages should not contain symlinks"},
       1,
       1},
      {"a bad requires-kivo comes first",
       {{"kivo.toml", "[package]\nname = \"pkg\"\nversion = \"0.1.0\"\nrequires-kivo = \">=banana\"\n"}},
       {},
       {"invalid kivo version requirement `>=banana` in package `pkg`: ",
        "no agents or skills found — is this a kivo source package?"},
       {},
       0,
       0},
  };
  for (const ScanCase& row : cases) {
    SCOPED_TRACE(row.label);
    // A new directory per row keeps the files of one tree out of the next scan.
    TempDir package;
    for (const auto& [path, text] : row.files) {
      write_file(package / path, text);
    }
    for (const auto& [link, target] : row.links) {
      // Links come after the files because create_symlink does not create parent folders. The
      // target is stored as written and resolves from the link's own folder, so agents/linked.md
      // leads to agents/real.md.
      stdfs::create_symlink(target, package / link);
    }
    Result<PackageScan> scan = scan_source_package(package.path());
    ASSERT_TRUE(scan) << scan.error().message();
    // A text ending in ": " or a short prefix is compared as a prefix: the
    // rest is the reader's own wording.
    auto expect_texts = [&](const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
      // Guards the indexing below. An ASSERT inside a lambda leaves the lambda alone, so after a
      // mismatch in the errors the warnings and counts are still compared.
      ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string want = filled(expected[i], package.path());
        // The ending `: ` alone selects the prefix comparison. The text "skill `nodesc`: " accepts
        // whatever follows it, while a text without that ending must match in full.
        if (want.ends_with(": ")) {
          EXPECT_TRUE(actual[i].starts_with(want)) << actual[i];
        } else {
          EXPECT_EQ(actual[i], want);
        }
      }
    };
    expect_texts(scan->errors, row.errors);
    expect_texts(scan->warnings, row.warnings);
    EXPECT_EQ(scan->agents, row.agents);
    EXPECT_EQ(scan->skills, row.skills);
  }
}

TEST_F(PackageScanTest, AManifestThatDoesNotLoadIsReportedOnceWithItsHint) {
  write_file(tmp / "pkg/kivo.toml", "[package\n");
  // A valid skill keeps the finding about an empty package away, so that the single error expected
  // below can only be the manifest's.
  write_file(tmp / "pkg/skills/good/SKILL.md", k_good_skill);
  Result<PackageScan> scan = scan_source_package(tmp / "pkg");
  ASSERT_TRUE(scan) << scan.error().message();
  ASSERT_EQ(scan->errors.size(), 1u);
  EXPECT_TRUE(scan->errors[0].starts_with("failed to load kivo.toml for dependency checks: ")) << scan->errors[0];
  // Beginning and end are checked apart because the parser's own message stands between them. The
  // four backslashes in this literal are two in the actual text.
  EXPECT_TRUE(scan->errors[0].ends_with(
      "\n  hint: fix kivo.toml syntax (Windows paths in TOML must use `/` or escaped `\\\\`)"))
      << scan->errors[0];
}

// References against real git dependencies.
class PackageScanDeps : public test::GitFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first, since the lines below already use its tmp() and remote().
    GitFixture::SetUp();
    cache = std::make_unique<test::ScopedEnv>("KIVO_CACHE_DIR", (tmp() / "cache").string());
    test::GitRemote& tools = remote("tools");
    tools.commit({{"skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints\n---\n"},
                  {"skills/fmt/SKILL.md", "---\nname: fmt\ndescription: Formats\n---\n"}});
    tools.tag("v1.2.0");
    url = tools.url();
    // The three references cover the three outcomes: `lint` comes from the dependency, `local`
    // from the package itself, and `ghost` exists nowhere.
    write_file(pkg() / "agents/coder.md", "---\nname: coder\ndescription: Codes\nskills: [lint, local, ghost]\n---\n");
    write_file(pkg() / "skills/local/SKILL.md", "---\nname: local\ndescription: Mine\n---\n");
  }

  stdfs::path pkg() const { return tmp() / "pkg"; }
  // Takes the TOML lines that go inside [dependencies.tools]; the final newline is added here.
  void manifest(const std::string& dependency) const {
    write_file(pkg() / "kivo.toml", "[package]\nname = \"pkg\"\nversion = \"0.1.0\"\n\n[dependencies.tools]\n" +
                                        dependency + "\n");
  }

  // Held by pointer because its path is known only in SetUp. As a member of the derived class it
  // is destroyed before the members of GitFixture.
  std::unique_ptr<test::ScopedEnv> cache;
  std::string url;
};

TEST_F(PackageScanDeps, AReferenceNoDependencyProvidesNamesWhatWasSearched) {
  manifest("url = \"" + url + "\"");
  Result<PackageScan> scan = scan_source_package(pkg());
  ASSERT_TRUE(scan) << scan.error().message();
  // With `lint` and `local` found, `ghost` is the one error left, and its text lists the
  // dependency that was searched.
  EXPECT_EQ(scan->errors, std::vector<std::string>{
                              "agent `coder` references skill `ghost` not found in local package or dependencies\n"
                              "  searched: tools@1.2.0\n"
                              "  hint: add the skill's source package as a dependency, or remove the skill reference"});
  EXPECT_TRUE(scan->warnings.empty()) << ::testing::PrintToString(scan->warnings);
}

TEST_F(PackageScanDeps, ASkillTheFilterExcludesCountsAsNotFound) {
  manifest("url = \"" + url + "\"\nexclude = [\"lint\", \"skills/fmt\"]");
  Result<PackageScan> scan = scan_source_package(pkg());
  ASSERT_TRUE(scan) << scan.error().message();
  ASSERT_EQ(scan->errors.size(), 2u) << ::testing::PrintToString(scan->errors);
  // The errors follow the agent's own list, where `lint` stands before `ghost`; sorting by name
  // would swap them.
  EXPECT_EQ(scan->errors[0],
            "agent `coder` references skill `lint` not found in local package or dependencies\n"
            "  searched: no dependency packages resolved\n"
            "  hint: add the skill's source package as a dependency, or remove the skill reference");
  EXPECT_TRUE(scan->errors[1].starts_with("agent `coder` references skill `ghost`"));
}

TEST_F(PackageScanDeps, AnUnreachableDependencyIsOneErrorWithItsHint) {
  // A file URL to a repository that was never created fails without using the network.
  manifest("url = \"file://" + (tmp() / "missing.git").string() + "\"");
  Result<PackageScan> scan = scan_source_package(pkg());
  ASSERT_TRUE(scan) << scan.error().message();
  // `lint` and `ghost` cannot be found either, but a failed resolution takes the place of the
  // errors on single references.
  ASSERT_EQ(scan->errors.size(), 1u) << ::testing::PrintToString(scan->errors);
  EXPECT_TRUE(scan->errors[0].starts_with("dependency graph resolution failed: ")) << scan->errors[0];
  EXPECT_TRUE(scan->errors[0].ends_with(
      "\n  hint: check network access, or use `kivo version --force` to bypass the publish gate"));
}

}  // namespace
}  // namespace kivo::package_check
