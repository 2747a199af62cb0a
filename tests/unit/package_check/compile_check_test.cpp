/*
 * Checks which diagnostics compiling a package reports, and that the compile leaves nothing
 * behind. The fixture lays out a package and a separate temporary directory under one TempDir, and
 * points TMPDIR at the latter. A test writes a manifest and sources, then calls checked() with a
 * verbosity and looks for diagnostic codes in the result. Since checked() also demands an empty
 * temporary directory, a leftover fails whichever test is running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "package_check/compile_check.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/diagnostic_texts.hpp"

namespace kivo::package_check {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;
using test::write_file;

// The autocompact field is what makes this agent lossy for the targets used here. The opening
// `---` and its newline take 4 characters, so a later test inserts another field at offset 4.
constexpr const char* k_lossy_agent =
    "---\nname: coder\ndescription: Codes\nmode: subagent\nautocompact: 1000\n---\nBody.\n";

using test::codes_of;

bool has_code(const Diagnostics& diagnostics, std::string_view code) {
  return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const Diagnostic& d) { return d.code == code; });
}

class CompileCheck : public ::testing::Test {
 protected:
  // The directory must exist before the first check, because is_empty throws on a path that does
  // not exist.
  void SetUp() override { stdfs::create_directories(system_temp()); }
  stdfs::path system_temp() const { return tmp / "systmp"; }
  stdfs::path pkg() const { return tmp / "pkg"; }
  // The extra text lands directly under [settings], so callers pass whole key lines with their own
  // newline. The package is called `named` while its folder is `pkg`, which lets a test tell the
  // two apart.
  void manifest(const std::string& extra) const {
    write_file(pkg() / "kivo.toml", "[package]\nname = \"named\"\nversion = \"0.1.0\"\n\n[settings]\n" + extra);
  }
  Diagnostics checked(std::uint8_t verbosity) const {
    Result<Diagnostics> result = compile_check(pkg(), verbosity);
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_TRUE(stdfs::is_empty(system_temp()));
    // A failed compile is already recorded above; the empty list merely lets the test go on.
    return result ? *result : Diagnostics{};
  }

  TempDir tmp;
  // Declared after tmp because its initializer reads tmp, and members are initialized in the order
  // of declaration.
  test::ScopedEnv tmpdir{"TMPDIR", (tmp / "systmp").string()};
};

TEST_F(CompileCheck, NoHarnessTargetMeansNothingToCompile) {
  write_file(pkg() / "agents/coder.md", k_lossy_agent);
  // No manifest has been written at this point, and that counts as having no target, not as an
  // error.
  EXPECT_TRUE(checked(1).empty());
  manifest("targets = [\".agents\"]\n");
  EXPECT_TRUE(checked(2).empty());
  // A manifest that does not read is the check's error.
  write_file(pkg() / "kivo.toml", "[settings\n");
  EXPECT_FALSE(compile_check(pkg(), 1));
}

TEST_F(CompileCheck, VerbosityDecidesTheLoweringReports) {
  manifest("targets = [\".codex\"]\n");
  write_file(pkg() / "agents/coder.md", k_lossy_agent);
  Diagnostics quiet = checked(0);
  Diagnostics summary = checked(1);
  Diagnostics detail = checked(2);
  EXPECT_FALSE(has_code(quiet, "launch-time-field-summary")) << ::testing::PrintToString(codes_of(quiet));
  EXPECT_FALSE(has_code(quiet, "agent-field-halvoran-only"));
  std::vector<std::string> summary_codes = codes_of(summary);
  EXPECT_EQ(std::count(summary_codes.begin(), summary_codes.end(), "launch-time-field-summary"), 1)
      << ::testing::PrintToString(summary_codes);
  EXPECT_TRUE(has_code(detail, "agent-field-halvoran-only")) << ::testing::PrintToString(codes_of(detail));
  // The levels replace each other instead of adding up: level 2 lists the single fields and drops
  // the summary that level 1 gives.
  EXPECT_FALSE(has_code(detail, "launch-time-field-summary"));
  // Nothing is written into the package.
  EXPECT_FALSE(stdfs::exists(pkg() / ".codex"));
  EXPECT_FALSE(stdfs::exists(pkg() / ".kivo"));
}

TEST_F(CompileCheck, AgentsThatCannotBeCompiledOrAreNotEmittedAreLeftOut) {
  // An unknown harness makes the profile unusable: the agent is passed over.
  manifest("targets = [\".codex\"]\n");
  write_file(pkg() / "agents/coder.md",
             "---\nname: coder\ndescription: Codes\nharness: banana\nmode: subagent\nautocompact: 1000\n---\n");
  EXPECT_TRUE(checked(2).empty()) << ::testing::PrintToString(codes_of(checked(2)));
  // The deprecated yolo approval is tolerated: the agent is compiled.
  write_file(pkg() / "agents/coder.md", std::string(k_lossy_agent).replace(4, 0, "approval: yolo\n"));
  EXPECT_TRUE(has_code(checked(2), "agent-field-halvoran-only"));
  // No native agent files at all: no agent is read.
  manifest("targets = [\".codex\"]\nagent_emission = \"never\"\n");
  EXPECT_FALSE(has_code(checked(2), "agent-field-halvoran-only"));
}

TEST_F(CompileCheck, ARootSkillIsNamedAfterThePackage) {
  manifest("targets = [\".claude\"]\n");
  write_file(pkg() / "SKILL.md", "---\nname: whatever\ndescription: One skill\n---\nBody.\n");
  write_file(pkg() / "variants/claude/stray.txt", "x");
  Diagnostics diagnostics = checked(1);
  // The message has to use the manifest's `named`; neither the front matter's `whatever` nor the
  // folder's `pkg` would match.
  bool named = std::any_of(diagnostics.begin(), diagnostics.end(),
                           [](const Diagnostic& d) { return d.message.starts_with("skill `named`: "); });
  EXPECT_TRUE(named) << ::testing::PrintToString(codes_of(diagnostics));
}

TEST_F(CompileCheck, AConsumerProjectCompilesOnlyItsOwnSources) {
  // Written by hand because manifest() would add a [package] table, and leaving that table out is
  // what makes this a consumer project.
  write_file(pkg() / "kivo.toml", "[settings]\ntargets = [\".codex\"]\n");
  write_file(pkg() / "agents/outside.md", k_lossy_agent);
  stdfs::create_directories(pkg() / ".kivo-src/skills");
  EXPECT_TRUE(checked(2).empty()) << ::testing::PrintToString(codes_of(checked(2)));
  write_file(pkg() / ".kivo-src/agents/coder.md", k_lossy_agent);
  // The same agent text is reported from .kivo-src, so the silence above was due to its place in
  // the tree and not to its content.
  EXPECT_TRUE(has_code(checked(2), "agent-field-halvoran-only"));
}

}  // namespace
}  // namespace kivo::package_check
