/*
 * Checks the two forms a sync report is shown in, text for people and one JSON document. The tests
 * fill a SyncReport by hand and pass it to print_sync_report, which writes into two string
 * buffers, or to sync_report_json. Most results are compared whole, so spacing, line order, colour
 * and the choice between standard output and standard error are all fixed here. The fixture clears
 * an environment variable that alters the upgrade hint, so the expected texts do not depend on the
 * shell that starts the tests.
 */
#include "cli/output/sync_report.hpp"

#include "ansi.hpp"
#include "cli/output/json_output.hpp"
#include "support/json_text.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo::cli::output {
namespace {

using kivo::test::ScopedEnv;
using sync::AppliedAction;
using sync::AppliedActionKind;
using sync::SyncReport;
using sync::TargetFileChangeKind;
using types::ItemKind;

// Name and source are fixed because no expected line shows them: an Install of an Agent at
// "agents/a.md" prints as "  + agents/a.md (agent)", made from the three parameters alone.
AppliedAction action(AppliedActionKind kind, ItemKind item, std::string dest) {
  AppliedAction a;
  a.name = "n";
  a.kind = item;
  a.dest_path = std::move(dest);
  a.source = "pkg";
  a.action = kind;
  return a;
}

// Keeps the two streams apart, so a test can tell where a line went and not just that it was
// written.
struct Printed {
  std::string out;
  std::string err;
};

// The ColorStream temporaries end with the call statement, so neither is left pointing at the
// strings of `p` when it is returned.
Printed print(const SyncReport& report, bool colored, UpgradeHint hint = UpgradeHint::Show, bool json = false) {
  Printed p;
  // Always or Never is forced, so the result does not depend on whether the test runs in a
  // terminal.
  const ColorChoice choice = colored ? ColorChoice::Always : ColorChoice::Never;
  Result<void> printed =
      print_sync_report(ColorStream(Sink::buffer(p.out), choice), ColorStream(Sink::buffer(p.err), choice), report,
                        json, hint);
  // A fatal ASSERT_ returns without a value and cannot be used in a function that returns Printed.
  // A failed print is recorded here and the caller goes on with whatever was written.
  EXPECT_TRUE(printed);
  return p;
}

// When the report cannot be turned into text, the failure is recorded and an empty string
// returned, so callers compare against that instead of reading a result that holds no value.
std::string json_of(const SyncReport& report) {
  Result<std::string> text = json_text(sync_report_json(report));
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

class SyncReportTest : public ::testing::Test {
 protected:
  // Starts every test with the variable unset. With the value 1 the hint names `halvoran kivo
  // upgrade` instead of `kivo upgrade`, which would break the expected texts below.
  ScopedEnv m_managed{"HALVORAN_MANAGED", std::nullopt};
};

TEST_F(SyncReportTest, NothingChangedIsAlreadyUpToDate) {
  SyncReport report;
  Printed empty = print(report, true);
  // The blank line comes before the colour begins, while the newline that ends the message lies
  // inside the green part.
  EXPECT_EQ(empty.out, "\n" + test::green("  already up to date\n"));
  EXPECT_EQ(empty.err, "");

  // Skipped actions print no line and do not count as a change.
  report.applied = {action(AppliedActionKind::Skip, ItemKind::Agent, "agents/a.md"),
                    action(AppliedActionKind::Skip, ItemKind::Skill, "skills/s")};
  EXPECT_EQ(print(report, false).out, "\n  already up to date\n");
  const jsonio::Value value = sync_report_json(report);
  // The JSON still counts the two skips that the text leaves out, and ok stays true because the
  // report holds neither a target error nor a halt.
  EXPECT_EQ(kivo::test::json_member(value, "skipped"), jsonio::Value::integer(2));
  EXPECT_EQ(kivo::test::json_member(value, "ok"), jsonio::Value::boolean(true));
}

TEST_F(SyncReportTest, ItemLinesCountsDiagnosticsAndHint) {
  SyncReport report;
  // Six actions give four item lines: Skip leaves no trace in the text, and KeepLocal appears only
  // in the `kept` count. The installs of an agent and of a hook are added up as "2 new items".
  report.applied = {
      action(AppliedActionKind::Install, ItemKind::Agent, "agents/reviewer.md"),
      action(AppliedActionKind::Skip, ItemKind::Agent, "agents/same.md"),
      action(AppliedActionKind::Overwrite, ItemKind::Skill, "skills/lint"),
      action(AppliedActionKind::KeepLocal, ItemKind::BootstrapDoc, "bootstrap/intro/BOOTSTRAP.md"),
      action(AppliedActionKind::Remove, ItemKind::McpServer, "mcp/db"),
      action(AppliedActionKind::Install, ItemKind::Hook, "hooks/fmt"),
  };
  // Each entry is a target directory and a path below it, printed joined by a slash, as in
  // ".claude/agents/reviewer.md". Removed native agents are listed before emitted ones, though the
  // counts put them the other way round.
  report.native_emitted = {{".claude", "agents/reviewer.md"}};
  report.native_removed = {{".codex", "agents/old.toml"}};
  diagnostic::push_warning(report.diagnostics, "w", "careful");
  diagnostic::push_info(report.diagnostics, "i", "note");
  report.upgrades_available = 2;

  // Shared by both comparisons because the counts carry no colour in either mode. The leading
  // newline is the blank line that parts them from the item lines. "removed" occurs twice, once
  // for orphaned items and once for native agents.
  const std::string counts =
      "\n"
      "  installed   2 new items\n"
      "  updated     1 items\n"
      "  removed     1 orphans\n"
      "  emitted     1 native agents\n"
      "  removed     1 native agents\n"
      "  kept        1 locally modified\n";
  Printed colored = print(report, true);
  // Only the marker and the spaces around it are coloured. Item lines keep the order of `applied`,
  // and the native agent lines follow them.
  EXPECT_EQ(colored.out, test::green("  + ") + "agents/reviewer.md (agent)\n" + test::yellow("  ~ ") +
                             "skills/lint (skill)\n" + test::red("  - ") + "mcp/db (mcp-server)\n" +
                             test::green("  + ") + "hooks/fmt (hook)\n" + test::red("  - ") +
                             ".codex/agents/old.toml (native agent)\n" + test::green("  + ") +
                             ".claude/agents/reviewer.md (native agent)\n" + counts);
  // Diagnostics are coloured as whole lines by their level and keep the order in which they were
  // pushed. The hint comes last, also on standard error, which leaves standard output to the
  // report itself.
  EXPECT_EQ(colored.err, test::yellow("  warning: careful\n") + test::cyan("  info: note\n") +
                             test::cyan("  ℹ 2 upgrades available — run `kivo upgrade` to update\n"));

  Printed plain = print(report, false);
  EXPECT_EQ(plain.out,
            "  + agents/reviewer.md (agent)\n"
            "  ~ skills/lint (skill)\n"
            "  - mcp/db (mcp-server)\n"
            "  + hooks/fmt (hook)\n"
            "  - .codex/agents/old.toml (native agent)\n"
            "  + .claude/agents/reviewer.md (native agent)\n" +
                counts);
  EXPECT_EQ(plain.err,
            "  warning: careful\n  info: note\n  ℹ 2 upgrades available — run `kivo upgrade` to update\n");
}

// Files written or deleted in a target beside the item and native agent
// lines: one line each, two counts, and never "already up to date".
TEST_F(SyncReportTest, TargetFileLinesAndCounts) {
  SyncReport report;
  // The word in brackets is the text given in the entry, not one derived from the kind of change.
  // Created and Rewritten both count as written, which makes 2, and Removed alone counts as
  // deleted.
  report.target_files = {{".claude", "skills/lint", "skill", TargetFileChangeKind::Created},
                         {".claude", ".mcp.json", "config", TargetFileChangeKind::Rewritten},
                         {".codex", "skills/old", "skill", TargetFileChangeKind::Removed}};
  EXPECT_EQ(print(report, true).out, test::green("  + ") + ".claude/skills/lint (skill)\n" + test::yellow("  ~ ") +
                                         ".claude/.mcp.json (config)\n" + test::red("  - ") +
                                         ".codex/skills/old (skill)\n\n"
                                         "  wrote       2 target files\n"
                                         "  deleted     1 target files\n");
  // With the only deletion gone, the JSON still writes its count as 0 instead of dropping the key.
  report.target_files.pop_back();
  EXPECT_NE(json_of(report).find(R"("target_files_removed":0,"target_files_written":2)"), std::string::npos)
      << json_of(report);
}

TEST_F(SyncReportTest, DryRunWordingAndNoHint) {
  SyncReport report;
  report.dry_run = true;
  // Three installs over two item kinds give a single count of 3, so the counts go by action and
  // not by kind of item.
  report.applied = {action(AppliedActionKind::Install, ItemKind::Agent, "agents/a.md"),
                    action(AppliedActionKind::Install, ItemKind::Agent, "agents/b.md"),
                    action(AppliedActionKind::Install, ItemKind::Skill, "skills/c"),
                    action(AppliedActionKind::Overwrite, ItemKind::Skill, "skills/d"),
                    action(AppliedActionKind::Remove, ItemKind::Skill, "skills/e"),
                    action(AppliedActionKind::KeepLocal, ItemKind::Skill, "skills/f")};
  report.native_emitted = {{".claude", "agents/a.md"}};
  report.native_removed = {{".claude", "agents/z.md"}};
  report.upgrades_available = 4;
  Printed plain = print(report, false);
  // Drops the item lines: the first "\n\n" is the end of the last item line plus the blank line,
  // and adding 2 steps over both. If no blank line were printed, npos + 2 would wrap to 1 and the
  // comparison below would fail on the leftover item lines.
  const std::string counts = plain.out.substr(plain.out.find("\n\n") + 2);
  // "kept" has no "would" form, since keeping a file is no change that a dry run holds back.
  // Padding is compared exactly, so a change to the column widths has to be made here as well.
  EXPECT_EQ(counts,
            "  would install 3 new items\n"
            "  would update  1 items\n"
            "  would remove  1 orphans\n"
            "  would emit   1 native agents\n"
            "  would remove 1 native agents\n"
            "  kept        1 locally modified\n");
  // Four upgrades are waiting and the hint defaults to Show, so dry_run alone is what silences it.
  EXPECT_EQ(plain.err, "") << "a dry run never shows the upgrade hint";

  SyncReport nothing;
  nothing.dry_run = true;
  EXPECT_EQ(print(nothing, false).out, "\n  already up to date\n");
}

TEST_F(SyncReportTest, UpgradeHintRules) {
  SyncReport report;
  report.upgrades_available = 1;
  // One upgrade takes the singular noun; the plural is covered by the tests with a count of 2.
  EXPECT_EQ(print(report, false).err, "  ℹ 1 upgrade available — run `kivo upgrade` to update\n");
  // Suppress wins over a count that is not zero.
  EXPECT_EQ(print(report, false, UpgradeHint::Suppress).err, "");
  {
    // Overrides the fixture's unset variable for this block only, to reach the other wording of
    // the command.
    ScopedEnv managed("HALVORAN_MANAGED", "1");
    EXPECT_EQ(print(report, false).err, "  ℹ 1 upgrade available — run `halvoran kivo upgrade` to update\n");
  }
  // With nothing to upgrade, Show prints nothing either.
  report.upgrades_available = 0;
  EXPECT_EQ(print(report, false).err, "");
}

TEST_F(SyncReportTest, SyncSuppressesTheHintByFlagOrTrimmedVariable) {
  struct Case {
    bool flag;
    std::optional<std::string> variable;
    UpgradeHint expected;
  };
  // The flag suppresses the hint whatever the variable says, as {true, "0"} shows. Without the
  // flag, only a value that is exactly "1" after trimming does so: "11", "true" and "1 1" leave
  // the hint on.
  const Case cases[] = {
      {false, std::nullopt, UpgradeHint::Show},
      {true, std::nullopt, UpgradeHint::Suppress},
      {true, "0", UpgradeHint::Suppress},
      {false, "1", UpgradeHint::Suppress},
      {false, " 1\t\n", UpgradeHint::Suppress},
      {false, "\u00a01\u3000", UpgradeHint::Suppress},  // Unicode white space is trimmed too
      {false, "", UpgradeHint::Show},
      {false, "0", UpgradeHint::Show},
      {false, "true", UpgradeHint::Show},
      {false, "11", UpgradeHint::Show},
      {false, "1 1", UpgradeHint::Show},
  };
  SyncReport report;
  report.upgrades_available = 2;
  for (const Case& c : cases) {
    // Set anew on each pass, where nullopt means unset, so no case sees the value of the one
    // before.
    ScopedEnv variable("KIVO_NO_UPGRADE_HINT", c.variable);
    const UpgradeHint hint = sync_upgrade_hint(c.flag);
    EXPECT_EQ(hint, c.expected) << "flag=" << c.flag << " KIVO_NO_UPGRADE_HINT=" << c.variable.value_or("<unset>");
    // Follows the choice through to the output. The count is 2 and there are no diagnostics, so
    // standard error is empty only when the hint was suppressed.
    EXPECT_EQ(print(report, false, hint).err.empty(), c.expected == UpgradeHint::Suppress);
  }
}

// One halt serves both the text and the JSON test. The blocker's fields are package, version, hook
// names, guidance and suggested command, in that order, as the keys in the JSON test show.
sync::SyncHalt sample_halt() {
  sync::SyncHalt halt;
  halt.persisted = {"persisted override for `tools` to `../tools` in kivo.local.toml"};
  halt.blockers = {{"tools", "1.2.0", {"fmt", "lint"}, "upgrade tools to a release with the new hook schema",
                    "kivo upgrade tools"}};
  halt.next_step = "then run `kivo sync`";
  return halt;
}

TEST_F(SyncReportTest, HaltBlockGoesToStandardErrorAlone) {
  SyncReport report;
  report.recovery_halt = sample_halt();
  report.upgrades_available = 3;
  diagnostic::push_warning(report.diagnostics, "w", "careful");

  Printed colored = print(report, true);
  // Neither item lines nor "already up to date" may appear after a halt, and the three waiting
  // upgrades bring no hint.
  EXPECT_EQ(colored.out, "");
  // The blocker takes three lines: package@version with its hooks joined by ", ", then the
  // guidance, then the command in backticks. The next step closes the block, and the diagnostics
  // come after it.
  EXPECT_EQ(colored.err, test::yellow("  recovery halted before materialization\n") +
                             "  persisted override for `tools` to `../tools` in kivo.local.toml\n"
                             "  blocked by tools@1.2.0 (hooks: fmt, lint)\n"
                             "  upgrade tools to a release with the new hook schema\n"
                             "  suggested: `kivo upgrade tools`\n"
                             "  then run `kivo sync`\n"
                             "  warning: careful\n");
}

TEST_F(SyncReportTest, JsonIsOneSortedDocumentAndNothingElse) {
  SyncReport report;
  report.applied = {action(AppliedActionKind::Install, ItemKind::Agent, "agents/a.md"),
                    action(AppliedActionKind::KeepLocal, ItemKind::Skill, "skills/s")};
  // The last two numbers are the synced and removed counts. The error text makes the whole report
  // not ok, although the install itself is counted. The path and hash pair does not appear in the
  // JSON.
  report.targets = {{".claude", {"could not write x"}, {{"agents/a.md", "sha256:00"}}, {}, 1, 0}};
  Diagnostic full{"msg", "ctx", "code-a", DiagnosticLevel::Warning, DiagnosticCategory::Validation};
  // A diagnostic without context or category leaves those keys out instead of writing null.
  Diagnostic bare{"other", std::nullopt, "code-b", DiagnosticLevel::Info, std::nullopt};
  report.diagnostics = {full, bare};
  report.engine_fallbacks = {{"tools", {{"2.0.0", {{"kivo", ">=0.17"}}}}, "1.9.0", {"kivo"}}};
  report.upgrades_available = 5;
  report.native_emitted = {{".claude", "agents/a.md"}};

  // Keys are in alphabetical order at every level, so the same report gives the same bytes and can
  // be compared as one string.
  EXPECT_EQ(json_of(report),
            R"({"diagnostics":[{"category":"validation","code":"code-a","context":"ctx","level":"warning","message":"msg"},)"
            R"({"code":"code-b","level":"info","message":"other"}],"dry_run":false,)"
            R"("engine_fallbacks":[{"engines":["kivo"],"selected_version":"1.9.0","skipped":[{"requirements":)"
            R"([{"engine":"kivo","requirement":">=0.17"}],"version":"2.0.0"}],"source":"tools"}],)"
            R"("installed":1,"kept":1,"native_emitted":1,"native_removed":0,"ok":false,"removed":0,"skipped":0,)"
            R"("target_files_removed":0,"target_files_written":0,)"
            R"("targets":[{"errors":["could not write x"],"name":".claude","removed":0,"synced":1}],)"
            R"("updated":0,"upgrades_available":5})");

  // Colour and the hint are both asked for, to show that JSON mode overrides them: the output is
  // the document and one newline.
  Printed printed = print(report, true, UpgradeHint::Show, true);
  EXPECT_EQ(printed.out, json_of(report) + "\n");
  EXPECT_EQ(printed.err, "") << "no diagnostics and no hint in JSON mode";
}

TEST_F(SyncReportTest, JsonOfAHaltedReport) {
  SyncReport report;
  report.recovery_halt = sample_halt();
  report.dry_run = true;
  // The recovery_halt key is present only when there is a halt, and it alone makes ok false here,
  // since no target reported an error. Empty lists are still written as [].
  EXPECT_EQ(json_of(report),
            R"({"diagnostics":[],"dry_run":true,"engine_fallbacks":[],"installed":0,"kept":0,"native_emitted":0,)"
            R"("native_removed":0,"ok":false,"recovery_halt":{"blockers":[{"guidance":"upgrade tools to a release )"
            R"(with the new hook schema","hook_names":["fmt","lint"],"package":"tools","suggested_command":)"
            R"("kivo upgrade tools","version":"1.2.0"}],"next_step":"then run `kivo sync`","persisted":)"
            R"(["persisted override for `tools` to `../tools` in kivo.local.toml"]},"removed":0,"skipped":0,)"
            R"("target_files_removed":0,"target_files_written":0,)"
            R"("targets":[],"updated":0,"upgrades_available":0})");
}

}  // namespace
}  // namespace kivo::cli::output
