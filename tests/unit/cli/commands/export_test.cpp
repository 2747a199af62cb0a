/*
 * Tests the machine-readable export plan. A manifest and the result of a sync go into
 * `build_plan`, and the plan is compared as one complete JSON string, so field order, omitted
 * fields and names are all fixed. `export_manifest` supplies a dependency of each origin, and a
 * separate test pins the rule that picks the origin. A failed sync yields a plan as well, with the
 * error among its diagnostics.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/commands/export.hpp"
#include "cli/output/json_output.hpp"
#include "config/install_dep.hpp"


namespace kivo::cli::export_cmd {
namespace {

// The fallback word can never equal an expected JSON text, so a plan that cannot be written fails
// the comparison instead of dereferencing an error.
std::string export_plan_text(const output::ExportPlan& plan) {
  Result<std::string> text = output::json_text(output::record_json(plan));
  return text ? *text : "unwritable";
}

// The names are inserted out of alphabetical order, so the export shows that insertion order is
// kept: tools, helpers, named. The local dependency `mine` is held in a separate table and comes
// after them.
config::Config export_manifest() {
  config::Config manifest;
  config::InstallDep git;
  git.url = "https://example.com/tools.git";
  git.version = "^1.2";
  manifest.dependencies.insert_or_assign("tools", git);
  config::InstallDep local;
  local.path = "../vendor/helpers";
  manifest.dependencies.insert_or_assign("helpers", local);
  // Neither a URL nor a path.
  manifest.dependencies.insert_or_assign("named", config::InstallDep{});
  // Has a version as well as a path: the version is exported, but it has no influence on the
  // origin, which stays `path`.
  config::InstallDep mine;
  mine.path = "mine";
  mine.version = "0.1.0";
  manifest.local_dependencies.insert_or_assign("mine", mine);
  return manifest;
}

// With both fields set the URL wins, giving `git`. Removing it from the same value leaves the path
// to decide, and with neither the kind is `registry`.
TEST(LockedSourceKind, UrlThenPathThenRegistry) {
  config::InstallDep both;
  both.url = "https://example.com/x.git";
  both.path = "x";
  EXPECT_EQ(config::locked_source_kind(both), "git");
  both.url.reset();
  EXPECT_EQ(config::locked_source_kind(both), "path");
  EXPECT_EQ(config::locked_source_kind(config::InstallDep{}), "registry");
}

TEST(ExportPlanOf, EveryActionAndDependencyInOrder) {
  sync::SyncReport report;
  // All actions share the source `tools`; only the fields that the export has to tell apart are
  // parameters.
  auto action = [](std::string name, types::ItemKind kind, std::string dest, sync::AppliedActionKind what) {
    sync::AppliedAction applied;
    applied.name = std::move(name);
    applied.kind = kind;
    applied.dest_path = std::move(dest);
    applied.source = "tools";
    applied.action = what;
    return applied;
  };
  // Each row pairs a different item kind with a different action, so one report covers the
  // spelling of both, such as `mcp-server` and `bootstrap-doc`.
  report.applied = {
      action("coder", types::ItemKind::Agent, "agents/coder.md", sync::AppliedActionKind::Install),
      action("review", types::ItemKind::Skill, "skills/review", sync::AppliedActionKind::Overwrite),
      action("gone", types::ItemKind::McpServer, "mcp/gone.toml", sync::AppliedActionKind::Remove),
      action("same", types::ItemKind::Hook, "hooks/same", sync::AppliedActionKind::Skip),
      action("edited", types::ItemKind::BootstrapDoc, "bootstrap/edited/BOOTSTRAP.md",
             sync::AppliedActionKind::KeepLocal),
  };
  diagnostic::push_warning(report.diagnostics, "local-shadow", "shadowed");
  // `KeepLocal` has no word of its own and is exported as `skip`, like `Skip`. Outputs list every
  // action, even the removed `gone`. A missing version leaves out its key instead of writing null,
  // and a warning does not change the status from `complete`.
  EXPECT_EQ(export_plan_text(build_plan(export_manifest(), report)),
            R"({"schema_version":1,"status":"complete","dependencies":[)"
            R"({"name":"tools","version":"^1.2","origin":"git"},{"name":"helpers","origin":"path"},)"
            R"({"name":"named","origin":"registry"},{"name":"mine","version":"0.1.0","origin":"path"}],)"
            R"("items":[{"name":"coder","kind":"agent","source":"tools","action":"install"},)"
            R"({"name":"review","kind":"skill","source":"tools","action":"overwrite"},)"
            R"({"name":"gone","kind":"mcp-server","source":"tools","action":"remove"},)"
            R"({"name":"same","kind":"hook","source":"tools","action":"skip"},)"
            R"({"name":"edited","kind":"bootstrap-doc","source":"tools","action":"skip"}],)"
            R"("outputs":[{"item_name":"coder","kind":"agent","dest_path":"agents/coder.md","source":"tools"},)"
            R"({"item_name":"review","kind":"skill","dest_path":"skills/review","source":"tools"},)"
            R"({"item_name":"gone","kind":"mcp-server","dest_path":"mcp/gone.toml","source":"tools"},)"
            R"({"item_name":"same","kind":"hook","dest_path":"hooks/same","source":"tools"},)"
            R"({"item_name":"edited","kind":"bootstrap-doc","dest_path":"bootstrap/edited/BOOTSTRAP.md",)"
            R"("source":"tools"}],)"
            R"("diagnostics":[{"level":"warning","code":"local-shadow","message":"shadowed"}]})");
}

// The error becomes a single diagnostic with the code `pipeline-failed` and a category, and the
// status turns to `failed`. The lists are still written, as empty arrays, so a reader finds the
// same keys in both outcomes.
TEST(ExportPlanOf, AFailedPipelineIsOneRecord) {
  Result<sync::SyncReport> failed = AppError::Source{"tools", "dependency `tools` not found"};
  EXPECT_EQ(export_plan_text(build_plan(config::Config{}, failed)),
            R"({"schema_version":1,"status":"failed","dependencies":[],"items":[],"outputs":[],)"
            R"("diagnostics":[{"level":"error","code":"pipeline-failed",)"
            R"("message":"source error: tools: dependency `tools` not found","category":"config"}]})");
}

}  // namespace
}  // namespace kivo::cli::export_cmd
