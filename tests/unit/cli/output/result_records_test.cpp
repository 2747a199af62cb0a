/*
 * Pins the JSON of the records that commands report: diagnostics, the why, check, outdated,
 * validate, export and adopt results, and listed items. Each record is first turned into a jsonio
 * value by its converter, and held_text then prints that value without asking for sorting. The key
 * order in an expected string therefore comes from the converter itself, whether declared or
 * alphabetical.
 */
#include "cli/output/result_records.hpp"

#include "cli/output/json_output.hpp"
#include "cli/output/sync_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::cli::output {
namespace {

// Typed records print in the order they were built.
std::string held_text(const jsonio::Value& value) {
  Result<std::string> text = json_text(value);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// The cases pick entries by index, so the order matters: 0 is an error with neither context nor
// category, 1 a warning with both, 2 an info with a category only.
Diagnostics sample_diagnostics() {
  return {
      {"broken", std::nullopt, "e-code", DiagnosticLevel::Error, std::nullopt},
      {"careful", "agents/a.md", "w-code", DiagnosticLevel::Warning, DiagnosticCategory::Lossiness},
      {"note", std::nullopt, "i-code", DiagnosticLevel::Info, DiagnosticCategory::Compatibility},
  };
}

TEST(DiagnosticRecordsTest, StrictTurnsWarningsIntoErrorsOnly) {
  // Leaving out the second argument means not strict: entry 1 stays "warning" here and becomes
  // "error" in the strict list, while the info entry keeps its level.
  const std::vector<DiagnosticRecord> plain = diagnostic_records(sample_diagnostics());
  const std::vector<DiagnosticRecord> strict = diagnostic_records(sample_diagnostics(), Strict::Yes);
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_EQ(strict.size(), 3u);
  EXPECT_EQ(plain[1], (DiagnosticRecord{"warning", "w-code", "careful", "agents/a.md", "lossiness"}));
  EXPECT_EQ(strict[0].level, "error");
  EXPECT_EQ(strict[1].level, "error");
  EXPECT_EQ(strict[2].level, "info");
  EXPECT_EQ(strict[2].category, "compatibility");

  // In this form an absent context or category leaves its key out altogether, so entry 0 shrinks
  // to three keys.
  EXPECT_EQ(held_text(record_json(plain[0])), R"({"level":"error","code":"e-code","message":"broken"})");
  EXPECT_EQ(held_text(record_json(plain[1])),
            R"({"level":"warning","code":"w-code","message":"careful","context":"agents/a.md","category":"lossiness"})");
}

TEST(DiagnosticRecordsTest, ModelsFormHasFourKeysWithNullContext) {
  // This form differs from record_json: a missing context is written as null, the category is not
  // written even when set, and the keys are in alphabetical order.
  EXPECT_EQ(held_text(diagnostics_to_json(sample_diagnostics())),
            R"([{"code":"e-code","context":null,"level":"error","message":"broken"},)"
            R"({"code":"w-code","context":"agents/a.md","level":"warning","message":"careful"},)"
            R"({"code":"i-code","context":null,"level":"info","message":"note"}])");
}

TEST(ResultRecordsTest, TypedRecordsKeepDeclaredOrder) {
  // Empty lists inside a record are written as [], so a reader can count on the key being there.
  EXPECT_EQ(held_text(record_json(WhyReport{"rev", "agent", "tools", "1.0.0", "agents/rev.md", {}})),
            R"({"name":"rev","kind":"agent","source":"tools","version":"1.0.0","dest_path":"agents/rev.md","required_by":[]})");
  EXPECT_EQ(held_text(record_json(CheckReport{2, 3, {"e"}, {}})),
            R"({"agents":2,"skills":3,"errors":["e"],"warnings":[]})");
  EXPECT_EQ(held_text(record_json(std::vector<OutdatedRow>{{"tools", "v1.0.0", "^1", "v1.4.1", "v2.0.0"}})),
            R"([{"source":"tools","locked":"v1.0.0","constraint":"^1","updateable":"v1.4.1","latest":"v2.0.0"}])");
  EXPECT_EQ(held_text(record_json(std::vector<OutdatedRow>{})), "[]");
}

TEST(ResultRecordsTest, ValidateAndExport) {
  ValidateReport validate;
  // Strict raises only the level; the code stays "w-code" in the expected text. The counts and the
  // clean flag are set by hand to match, since diagnostic_records returns nothing but the records.
  validate.diagnostics = diagnostic_records({sample_diagnostics()[1]}, Strict::Yes);
  validate.error_count = 1;
  validate.clean = false;
  EXPECT_EQ(held_text(record_json(validate)),
            R"({"clean":false,"diagnostics":[{"level":"error","code":"w-code","message":"careful",)"
            R"("context":"agents/a.md","category":"lossiness"}],"error_count":1,"warning_count":0})");

  ExportPlan plan;
  plan.status = ExportStatus::Failed;
  // One dependency has no version and the other has "^2": the first is written without the key,
  // not with null.
  plan.dependencies = {{"tools", std::nullopt, "git"}, {"docs", "^2", "path"}};
  plan.items = {{"rev", "agent", "tools", "install"}};
  plan.outputs = {{"rev", "agent", "agents/rev.md", "tools"}};
  // The schema version is written although the plan here never sets it, and the empty diagnostics
  // list still appears.
  EXPECT_EQ(held_text(record_json(plan)),
            R"({"schema_version":1,"status":"failed","dependencies":[{"name":"tools","origin":"git"},)"
            R"({"name":"docs","version":"^2","origin":"path"}],"items":[{"name":"rev","kind":"agent",)"
            R"("source":"tools","action":"install"}],"outputs":[{"item_name":"rev","kind":"agent",)"
            R"("dest_path":"agents/rev.md","source":"tools"}],"diagnostics":[]})");
  plan.status = ExportStatus::Complete;
  EXPECT_NE(held_text(record_json(plan)).find(R"("status":"complete")"), std::string::npos);
}

TEST(ResultRecordsTest, AdoptEmbedsTheSortedSyncValueLast) {
  // With no sync value the "sync" key is left out, so the object ends at dest_path.
  AdoptReport adopt{true, "skill", "lint", ".claude/skills/lint", ".kivo-src/skills/lint", std::nullopt};
  EXPECT_EQ(held_text(record_json(adopt)),
            R"({"ok":true,"kind":"skill","name":"lint","source_path":".claude/skills/lint",)"
            R"("dest_path":".kivo-src/skills/lint"})");

  sync::SyncReport report;
  report.upgrades_available = 1;
  // The report takes two routes to text: embedded in the adopt record, and alone through
  // sync_report_json. Both must agree, and the brace straight after sync_text shows that sync is
  // the last member.
  adopt.sync = make_sync_report_json(report);
  const std::string text = held_text(record_json(adopt));
  const std::string sync_text = held_text(sync_report_json(report));
  EXPECT_EQ(text, R"({"ok":true,"kind":"skill","name":"lint","source_path":".claude/skills/lint",)"
                  R"("dest_path":".kivo-src/skills/lint","sync":)" +
                      sync_text + "}");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
  // result of 0 means the text begins with these sorted keys.
  EXPECT_EQ(sync_text.rfind(R"({"diagnostics":[],"dry_run":false,)", 0), 0u) << sync_text;
}

TEST(ResultRecordsTest, GenericItemRecordsPrintSorted) {
  EXPECT_EQ(held_text(to_value(ListItemJson{"rev", "Reviews", "agent", std::nullopt})),
            R"({"description":"Reviews","kind":"agent","name":"rev"})");
  // An empty description is kept as "", unlike absent variants, which drop their key.
  EXPECT_EQ(held_text(to_value(ListItemJson{"rev", "", "agent", "claude"})),
            R"({"description":"","kind":"agent","name":"rev","variants":"claude"})");
  // The values are given in field order but come out sorted by key, with the third one, "tool",
  // written last under "type".
  EXPECT_EQ(held_text(to_value(SkillItemJson{"lint", "Lints", "tool", true, "project", ".kivo/skills/lint"})),
            R"({"description":"Lints","model-invocable":true,"name":"lint","scope":"project",)"
            R"("source_path":".kivo/skills/lint","type":"tool"})");
}

}  // namespace
}  // namespace kivo::cli::output
