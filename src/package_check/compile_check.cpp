/*
 * Does a trial compilation of a package directory and keeps only the diagnostics. The manifest, if
 * there is one, supplies the settings that decide the harnesses, the skill overlays and the agent
 * emission plan. The content is staged into a temporary directory, discovery runs on that copy,
 * and each skill or agent found is previewed for the harnesses concerned. Staging, variant
 * scanning and both previews add to one `LoweringReport`, from which the returned diagnostics are
 * made at the end.
 */
#include "package_check/compile_check.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "compiler/agents/lower_policy/lower_agent.hpp"
#include "compiler/agents/profile.hpp"
#include "compiler/lowering_report.hpp"
#include "compiler/native_agents/compile.hpp"
#include "compiler/variants/variants.hpp"
#include "config/halvoran.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "discover/discover.hpp"
#include "frontmatter/frontmatter.hpp"
#include "platform/fs/temp.hpp"
#include "sync/host_context.hpp"
#include "sync/planned_item.hpp"
#include "sync/stage_copy.hpp"
#include "target/registry.hpp"
#include "types/harness.hpp"

namespace kivo::package_check {
namespace {

namespace stdfs = std::filesystem;

// What the compile check reads of the directory's manifest.
struct CheckView {
  // None when the directory has no manifest; the other members then keep their defaults, and the
  // check runs on default settings.
  std::optional<config::Config> manifest;
  config::Settings settings;
  config::SkillOverlays skills;
  models::AliasTable models;
};

Result<CheckView> load_view(const stdfs::path& dir) {
  CheckView view;
  Result<config::Config> manifest = config::load_config(dir);
  if (!manifest) {
    // Only a missing manifest is tolerated; one that exists but cannot be loaded fails the check.
    if (config::is_missing_manifest(manifest.error())) {
      return view;
    }
    return std::move(manifest).error();
  }
  KIVO_TRY(config::EffectiveConfig effective, config::effective_config_quiet(*manifest, {}));
  view.settings = std::move(effective.settings);
  view.skills = std::move(effective.skills);
  // Copied before the next line moves the whole manifest away.
  view.models = manifest->models;
  view.manifest = std::move(*manifest);
  return view;
}

// The `error_code` overload does not throw; a path that cannot be examined counts as no file.
bool is_file(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec);
}

bool is_dir(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_directory(path, ec);
}

// Only the issues a native agent file can live with.
bool usable_profile(const compiler::agents::AgentFieldIssues& issues) {
  for (const compiler::agents::AgentFieldIssue& issue : issues) {
    if (issue.is_error()) {
      return false;
    }
  }
  return true;
}

// Compiles and lowers one agent for each harness it is emitted for, only
// for the diagnostics.
void preview_agent(const stdfs::path& path, std::string_view name, const config::NativeEmissionPlan& plan,
                   std::span<const std::string> fanout, std::span<const types::TargetHarness> targets,
                   compiler::native_agents::NativeModelRouter& router, compiler::LoweringReport& report) {
  // An agent that cannot be read, parsed or normalised without errors is passed over here without
  // a diagnostic, and the check goes on with the next item.
  Result<std::string> text = discover::read_text_file(path);
  if (!text) {
    return;
  }
  auto parsed = frontmatter::parse(*text);
  if (!parsed) {
    return;
  }
  compiler::agents::AgentFieldIssues issues;
  compiler::agents::AgentProfile profile = compiler::agents::normalize_profile(parsed->mapping, issues);
  if (!usable_profile(issues)) {
    return;
  }
  compiler::native_agents::HarnessModels harnesses =
      compiler::native_agents::compile_agent(profile, name, plan, fanout, std::nullopt, targets, &router);
  for (const auto& [harness, model] : harnesses) {
    compiler::agents::LoweredAgent lowered =
        compiler::agents::lower_policy::lower_agent(harness, profile, parsed->body, model);
    // The lowered agent itself is dropped; only its notes on lost or approximated fields reach the
    // report.
    compiler::report_lossiness("agent", name, "agent-field-dropped", "agent-field-approximate", lowered.notes,
                               report);
  }
}

}  // namespace

Result<Diagnostics> compile_check(const std::filesystem::path& dir, std::uint8_t verbosity) {
  KIVO_TRY(CheckView view, load_view(dir));
  std::vector<std::string> targets = config::effective_targets(view.settings);
  std::vector<std::string> harness_names;
  // Skills are previewed by harness name and agents by target index, so two lists are built from
  // the same settings. A target directory without an adapter, or whose adapter has no harness
  // name, adds nothing to the first.
  for (const std::string& target_dir : targets) {
    const target::HarnessAdapter* adapter = target::find_adapter(target::all_adapters(), target_dir);
    if (adapter != nullptr && adapter->harness_name()) {
      harness_names.emplace_back(*adapter->harness_name());
    }
  }
  std::vector<types::TargetHarness> target_harnesses = config::target_indices(view.settings);
  // With no harness in either list there is nothing to compile for, so neither staging nor
  // discovery is run.
  if (harness_names.empty() && target_harnesses.empty()) {
    return Diagnostics{};
  }

  std::optional<std::string> single_skill;
  // A `SKILL.md` at the root gives the directory a skill name of its own: the package name if the
  // manifest has a package table, otherwise the name `skill_name_or_dir` finds.
  if (is_file(dir / "SKILL.md")) {
    single_skill = view.manifest && view.manifest->package
                       ? view.manifest->package->name
                       : discover::skill_name_or_dir(dir, std::nullopt);
  }
  stdfs::path content = dir;
  types::Dialect fallback = types::Dialect::Claude;
  // `.kivo-src` is used only when a manifest exists and declares no package. A package, or a
  // directory without a manifest, is compiled from its root even if it has such a folder.
  if (view.manifest && !view.manifest->package && is_dir(dir / ".kivo-src")) {
    content = dir / ".kivo-src";
    fallback = types::Dialect::KivoNative;
  }
  types::Dialect dialect = types::detect_dialect(std::nullopt, content, fallback);

  std::error_code ec;
  stdfs::path system_temp = stdfs::temp_directory_path(ec);
  if (ec) {
    return error::io_error(ec);
  }
  Result<platform::fs::TempPath> temp = platform::fs::create_temp_dir(system_temp);
  if (!temp) {
    return error::generic_io(std::move(temp).error());
  }
  // The staged copy is a folder of our own inside it, so the whole temporary
  // directory goes with `temp` however this returns.
  const stdfs::path staged = temp->path() / "package";

  compiler::LoweringReport report;
  report.verbosity = verbosity;
  std::string package_name = single_skill.value_or(discover::skill_name_or_dir(dir, std::nullopt));
  // Must come before discovery, which reads the staged copy and not `dir`.
  KIVO_TRY_VOID(sync::stage_copy_tree(content, staged, dialect, view.skills, {}, package_name, report.diagnostics));

  const config::HalvoranSettings& halvoran = view.settings.halvoran;
  std::optional<config::AgentCopySet> copies =
      config::resolve_agent_copy_harnesses(halvoran.agent_copy, targets, report.diagnostics);
  config::NativeEmissionPlan plan = config::native_emission_plan(view.settings.agent_emission, copies, false);
  std::optional<compiler::native_agents::NativeModelRouter> router;
  // With emission off the router stays empty, and the loop below then skips every agent.
  if (!std::holds_alternative<config::NativeEmissionPlan::Off>(plan.value)) {
    router.emplace(sync::build_host_context(view.models, {}, config::routing_preferences(view.settings)));
  }
  std::vector<std::string> fanout = halvoran.fanout ? halvoran.fanout->agents : std::vector<std::string>{};

  KIVO_TRY(std::vector<discover::DiscoveredItem> items, discover::discover_package(staged, single_skill));
  for (const discover::DiscoveredItem& item : items) {
    // An item whose path is the current directory is the root itself, so the staged folder is used
    // without joining.
    stdfs::path path = sync::is_current_dir(item.path) ? staged : staged / item.path;
    if (item.kind == types::ItemKind::Skill) {
      (void)compiler::variants::scan_variants(path, item.name, report);
      for (const std::string& harness : harness_names) {
        // Unlike an unusable agent, a skill whose preview fails ends the whole check with that
        // error.
        KIVO_TRY_VOID(compiler::variants::preview_skill(path, harness, item.name, report));
      }
    } else if (item.kind == types::ItemKind::Agent && router) {
      preview_agent(path, item.name, plan, fanout, target_harnesses, *router, report);
    }
  }
  return compiler::report_halvoran_only_fields(report);
}

}  // namespace kivo::package_check
