/*
 * Checks how notes about fields lost in lowering turn into diagnostics at verbosity 0, 1 and 2.
 * One helper feeds the same two items into a report and then collects the result, so the levels
 * are compared on equal input. Dropped and approximate notes give the same lines at levels 1 and
 * 2, while halvoran-only notes become either a single count or a line per item and harness.
 * Reporting has to come before collecting, because collecting empties the report.
 */
#include "compiler/lowering_report.hpp"

#include <gtest/gtest.h>

namespace kivo::compiler {
namespace {

using Kind = LoweringNoteKind;

LoweringNote note(Kind kind, const char* field, const char* harness, const char* reason = "") {
  return LoweringNote{kind, reason, field, harness};
}

Diagnostic lossy(const char* code, DiagnosticLevel level, std::string message) {
  return Diagnostic{std::move(message), std::nullopt, code, level, DiagnosticCategory::Lossiness};
}

// Two items over three harnesses; labels arrive out of byte order.
Diagnostics run_report(std::uint8_t verbosity) {
  LoweringReport report;
  report.verbosity = verbosity;
  report_lossiness("skill", "review", "skill-field-dropped", "skill-field-approximate",
                   {
                       note(Kind::Dropped, "user-invocable", "OpenCode"),
                       note(Kind::Dropped, "tools", "Codex"),
                       note(Kind::Dropped, "user-invocable", "Codex"),
                       note(Kind::Dropped, "tools", "Codex"),
                       note(Kind::Approximate, "mcp", "Claude", "grants access, does not restrict"),
                       note(Kind::HalvoranOnly, "model", "OpenCode"),
                   },
                   report);
  report_lossiness("agent", "planner", "agent-field-dropped", "agent-field-approximate",
                   {
                       note(Kind::HalvoranOnly, "effort", "Codex"),
                       note(Kind::HalvoranOnly, "approval", "Codex"),
                       note(Kind::Approximate, "tools", "OpenCode", "unknown tool"),
                       note(Kind::HalvoranOnly, "effort", "Codex"),
                       note(Kind::HalvoranOnly, "model", "Claude"),
                   },
                   report);
  // Collecting drains the report: both of its lists are empty afterwards and a second call returns
  // nothing, so a caller must keep the first result.
  Diagnostics out = report_halvoran_only_fields(report);
  EXPECT_TRUE(report.diagnostics.empty());
  EXPECT_TRUE(report.halvoran_only.empty());
  EXPECT_TRUE(report_halvoran_only_fields(report).empty());
  return out;
}

// Lines expected at both levels that report. Items stay in the order they were reported, with
// approximate lines ahead of dropped ones and the dropped lines sorted by harness. `tools` is
// noted twice for Codex but named once, so that line says 2 fields, not 3.
const Diagnostics k_item_lines = {
    lossy("skill-field-approximate", DiagnosticLevel::Warning,
          "skill `review`: field `mcp` approximately mapped in Claude (grants access, does not restrict)"),
    lossy("skill-field-dropped", DiagnosticLevel::Warning,
          "skill `review`: 2 fields dropped for .codex (tools, user-invocable)"),
    lossy("skill-field-dropped", DiagnosticLevel::Warning,
          "skill `review`: 1 field dropped for .opencode (user-invocable)"),
    lossy("agent-field-approximate", DiagnosticLevel::Warning,
          "agent `planner`: field `tools` approximately mapped in OpenCode (unknown tool)"),
};

TEST(LoweringReportTest, QuietReportsNothing) { EXPECT_TRUE(run_report(0).empty()); }

TEST(LoweringReportTest, NormalSummarisesLauncherFields) {
  // The 5 is one note from the skill plus four from the agent, where `effort` for Codex counts
  // twice.
  Diagnostics expected = k_item_lines;
  // Repeats across and within items are counted.
  expected.push_back(lossy("launch-time-field-summary", DiagnosticLevel::Info,
                           "5 launch-time field mappings handled by halvoran at spawn — run with --verbose for detail"));
  EXPECT_EQ(run_report(1), expected);

  // Verbosity keeps its default here, which must still produce the summary. A count of one takes
  // the singular "mapping".
  LoweringReport single;
  report_lossiness("agent", "a", "agent-field-dropped", "agent-field-approximate",
                   {note(Kind::HalvoranOnly, "effort", "Pi")}, single);
  EXPECT_EQ(report_halvoran_only_fields(single),
            (Diagnostics{lossy("launch-time-field-summary", DiagnosticLevel::Info,
                               "1 launch-time field mapping handled by halvoran at spawn — run with --verbose for "
                               "detail")}));
}

TEST(LoweringReportTest, VerboseListsLauncherFieldsPerItemAndHarness) {
  Diagnostics expected = k_item_lines;
  // These lines are sorted, so the agent precedes the skill although the skill was reported first,
  // and .claude precedes .codex. The repeated `effort` collapses: four agent notes become 1 + 2
  // fields.
  expected.push_back(lossy("agent-field-halvoran-only", DiagnosticLevel::Warning,
                           "agent `planner`: 1 field not lowered (halvoran-only) for .claude (model)"));
  expected.push_back(lossy("agent-field-halvoran-only", DiagnosticLevel::Warning,
                           "agent `planner`: 2 fields not lowered (halvoran-only) for .codex (approval, effort)"));
  expected.push_back(lossy("skill-field-halvoran-only", DiagnosticLevel::Warning,
                           "skill `review`: 1 field not lowered (halvoran-only) for .opencode (model)"));
  EXPECT_EQ(run_report(2), expected);
}

}  // namespace
}  // namespace kivo::compiler
