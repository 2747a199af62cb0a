/*
 * Scans a source package and gathers errors, warnings and counts for its agents and skills.
 * `scan_source_package` discovers the items and passes each to `check_agent` or `check_skill`,
 * which judge the frontmatter and record names and skill references in a shared `Scan`. Once all
 * items are recorded, `check_references` compares the references with the local skills and, for a
 * package with dependencies, with the skills those provide. Most findings are collected as text so
 * that one run reports many; only failures such as discovery itself end the scan early.
 */
#include "package_check/source_package.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "compiler/agents/profile.hpp"
#include "compiler/skills/document.hpp"
#include "config/manifest_files.hpp"
#include "discover/discover.hpp"
#include "frontmatter/frontmatter.hpp"
#include "frontmatter/skill_refs.hpp"
#include "resolve/requirements/engine_requirements.hpp"
#include "resolve/resolver.hpp"
#include "semver/version.hpp"
#include "source/global_cache.hpp"
#include "sync/planned_item.hpp"
#include "sync/provider.hpp"
#include "sync/stage_package.hpp"
#include "text/unicode.hpp"
#include "types/harness.hpp"
#include "types/path_text.hpp"

namespace kivo::package_check {
namespace {

namespace stdfs = std::filesystem;

// The skills one agent names in its frontmatter, kept with the agent's name for the messages.
struct AgentRefs {
  std::string agent;
  std::vector<std::string> skills;
};

// The working state of one scan.
struct Scan {
  // Its two counts are filled in last, from the sizes of the maps below.
  PackageScan result;
  // Maps a name to the first path that claimed it; a later claim is reported as a duplicate and
  // does not replace it. `skills` works the same way.
  std::map<std::string, stdfs::path> agents;
  std::map<std::string, stdfs::path> skills;
  // Held back until every item is scanned, because an agent may name a skill that is discovered
  // after it.
  std::vector<AgentRefs> references;
  // Set before the items are checked, since it decides how `check_skill` treats a missing
  // description.
  types::Dialect dialect = types::Dialect::KivoNative;
};

// Links are judged by their own attributes; unreadable ones count as no link.
bool is_link(const stdfs::path& path) {
  std::error_code ec;
  stdfs::file_status status = stdfs::symlink_status(path, ec);
  return !ec && stdfs::is_symlink(status);
}

// Names go into messages as UTF-8, so a file name that is not valid UTF-8 becomes an empty string.
std::string utf8_or_empty(const stdfs::path& path) {
  const std::string& text = path.native();
  return text::is_valid_utf8(text) ? text : std::string();
}

// A key that is present with a number, a list or null does not count; a tag on the value is looked
// through.
bool has_string(const yamlio::Mapping& mapping, std::string_view key) {
  const yamlio::Value* value = mapping.find(key);
  return value != nullptr && value->untagged().as_string() != nullptr;
}

void check_agent(Scan& scan, const stdfs::path& path) {
  std::string stem = utf8_or_empty(path.stem());
  // Returning here leaves the agent unrecorded. A package whose only item is a symlinked agent
  // therefore gets this warning and also the error that no agents or skills were found.
  if (is_link(path)) {
    scan.result.warnings.push_back(
        fmt::format("skipping symlinked agent `{}` — source packages should not contain symlinks", stem));
    return;
  }
  Result<std::string> text = discover::read_text_file(path);
  if (!text) {
    scan.result.errors.push_back(fmt::format("cannot read {}: {}", path.string(), text.error().message()));
    return;
  }
  // An agent that fails here records neither its name nor its references, so its skills are not
  // looked up later.
  auto parsed = frontmatter::parse(*text);
  if (!parsed) {
    scan.result.errors.push_back(
        fmt::format("agent `{}` has invalid frontmatter: {}", stem, parsed.error().message()));
    return;
  }
  const yamlio::Mapping& mapping = parsed->mapping;
  std::optional<std::string> declared = frontmatter::get_name(mapping);
  // The declared name wins over the file name. A file `a.md` declaring `b` is recorded as `b` and
  // draws the mismatch warning further down.
  std::string name = declared.value_or(stem);

  compiler::agents::AgentFieldIssues issues;
  (void)compiler::agents::normalize_profile(mapping, issues);
  // The normalised profile is discarded; only the issues matter here, sorted by their own
  // severity.
  for (const compiler::agents::AgentFieldIssue& issue : issues) {
    std::string message = fmt::format("agent `{}`: {}", name, issue.fmt());
    (issue.is_error() ? scan.result.errors : scan.result.warnings).push_back(std::move(message));
  }
  if (!declared) {
    scan.result.warnings.push_back(fmt::format("agent `{}` has no `name` in frontmatter", stem));
  }
  if (!has_string(mapping, "description")) {
    scan.result.warnings.push_back(fmt::format("agent `{}` has no `description`", name));
  }
  if (declared && *declared != stem) {
    scan.result.warnings.push_back(
        fmt::format("agent filename `{}.md` doesn't match name `{}` in frontmatter", stem, name));
  }
  if (auto known = scan.agents.find(name); known != scan.agents.end()) {
    scan.result.errors.push_back(
        fmt::format("duplicate agent name `{}` in {} and {}", name, known->second.string(), path.string()));
  } else {
    scan.agents.emplace(name, path);
  }
  // Taken even from an agent with a duplicate name, so its references are checked as well.
  std::vector<std::string> refs = frontmatter::skill_refs(mapping);
  if (!refs.empty()) {
    scan.references.push_back(AgentRefs{name, std::move(refs)});
  }
}

// Three kinds of issue are errors; whatever else the parser reports becomes a warning.
bool is_skill_error(const frontmatter::SkillFieldIssue& issue) {
  using Issue = frontmatter::SkillFieldIssue;
  return std::holds_alternative<Issue::InvalidValue>(issue.value) ||
         std::holds_alternative<Issue::RemovedField>(issue.value) ||
         std::holds_alternative<Issue::Malformed>(issue.value);
}

// Tells whether the issue list already says that `field` is missing, so that `check_skill` does
// not report the same gap twice.
bool has_missing_issue(const compiler::skills::SkillFieldIssues& issues, std::string_view field) {
  return std::any_of(issues.begin(), issues.end(), [&](const frontmatter::SkillFieldIssue& issue) {
    const auto* invalid = std::get_if<frontmatter::SkillFieldIssue::InvalidValue>(&issue.value);
    return invalid != nullptr && invalid->field == field && invalid->value == "missing";
  });
}

// A Cursor rule applied only on request carries no description by design.
bool is_on_request_rule(const yamlio::Mapping& mapping) {
  // The flag must be written out as false. A rule without `alwaysApply`, or one that has `globs`,
  // does not qualify and is still warned about a missing description.
  const yamlio::Value* always = mapping.find("alwaysApply");
  const bool* flag = always != nullptr ? always->untagged().as_bool() : nullptr;
  return flag != nullptr && !*flag && !mapping.contains("description") && !mapping.contains("globs");
}

void check_skill(Scan& scan, const stdfs::path& package_dir, const discover::DiscoveredItem& item) {
  std::string dir_name;
  stdfs::path skill_md;
  stdfs::path recorded;
  // A skill at the package root has no directory name of its own to compare, so the name given by
  // discovery stands in, and the link check does not apply.
  if (sync::is_current_dir(item.path)) {
    dir_name = item.name;
    skill_md = package_dir / "SKILL.md";
    recorded = skill_md;
  } else {
    stdfs::path path = package_dir / item.path;
    dir_name = utf8_or_empty(path.filename());
    if (is_link(path)) {
      scan.result.warnings.push_back(
          fmt::format("skipping symlinked skill `{}` — source packages should not contain symlinks", dir_name));
      return;
    }
    skill_md = path / "SKILL.md";
    // The directory is recorded, not its `SKILL.md`, and is what a duplicate message shows.
    recorded = path;
  }
  Result<std::string> text = discover::read_text_file(skill_md);
  if (!text) {
    scan.result.errors.push_back(fmt::format("cannot read {}: {}", skill_md.string(), text.error().message()));
    return;
  }
  compiler::skills::SkillFieldIssues issues;
  // A skill that cannot be parsed is not recorded, so an agent naming it also gets a finding from
  // `check_references` unless a dependency provides the skill.
  auto parsed = compiler::skills::parse_skill_document(*text, issues);
  if (!parsed) {
    scan.result.errors.push_back(
        fmt::format("skill `{}` has invalid frontmatter: {}", dir_name, parsed.error().message()));
    return;
  }
  const yamlio::Mapping& mapping = parsed->frontmatter.mapping;
  // Adds to `issues`, so it has to run before the loop that turns them into messages.
  if (scan.dialect == types::Dialect::KivoNative) {
    compiler::skills::check_description(parsed->frontmatter, issues);
  }
  std::optional<std::string> declared = frontmatter::get_name(mapping);
  // The name from the parsed document comes first, then the raw frontmatter name, then the
  // directory name.
  std::string name = parsed->doc.name ? *parsed->doc.name : declared.value_or(dir_name);
  for (const frontmatter::SkillFieldIssue& issue : issues) {
    std::string message = fmt::format("skill `{}`: {}", name, issue.message());
    (is_skill_error(issue) ? scan.result.errors : scan.result.warnings).push_back(std::move(message));
  }
  if (!declared && !has_missing_issue(issues, "name")) {
    scan.result.warnings.push_back(fmt::format("skill `{}` has no `name` in frontmatter", dir_name));
  }
  // For the native dialect `check_description` has already judged the description, so the general
  // warning is held back whatever it found.
  bool description_reported = has_missing_issue(issues, "description") ||
                              scan.dialect == types::Dialect::KivoNative ||
                              (scan.dialect == types::Dialect::Cursor && is_on_request_rule(mapping));
  if (!has_string(mapping, "description") && !description_reported) {
    scan.result.warnings.push_back(fmt::format("skill `{}` has no `description`", name));
  }
  if (declared && name != dir_name) {
    scan.result.warnings.push_back(
        fmt::format("skill dirname `{}` doesn't match name `{}` in frontmatter", dir_name, name));
  }
  if (auto known = scan.skills.find(name); known != scan.skills.end()) {
    scan.result.errors.push_back(
        fmt::format("duplicate skill name `{}` in {} and {}", name, known->second.string(), recorded.string()));
  } else {
    scan.skills.emplace(name, recorded);
  }
}

// Looks at the raw entries of `skills` instead of the discovered items, to report those that hold
// no `SKILL.md`. A package without that directory passes.
Result<void> check_skills_dir(Scan& scan, const stdfs::path& package_dir) {
  stdfs::path skills_dir = package_dir / "skills";
  std::error_code ec;
  if (!stdfs::is_directory(skills_dir, ec)) {
    return {};
  }
  stdfs::directory_iterator it(skills_dir, ec);
  if (ec) {
    return error::io_error(ec);
  }
  std::vector<stdfs::path> entries;
  // The non-throwing increment is used; a read error midway ends the listing, and the entries
  // gathered so far are still checked.
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      break;
    }
    entries.push_back(it->path());
  }
  // Directory order is unspecified, so sorting by file name keeps the messages in the same order
  // from run to run.
  std::sort(entries.begin(), entries.end(),
            [](const stdfs::path& a, const stdfs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const stdfs::path& entry : entries) {
    std::error_code missing;
    (void)stdfs::status(entry / "SKILL.md", missing);
    // `status` follows links, so a `SKILL.md` that is a dangling link counts as missing.
    if (missing) {
      scan.result.errors.push_back(
          fmt::format("skill `{}` is missing SKILL.md", utf8_or_empty(entry.filename())));
    }
  }
  return {};
}

// Whether the dependency's filters let `item` (a skill) through.
bool filters_admit(const std::vector<config::DependencyFilter>* filters, const discover::DiscoveredItem& item) {
  // No list at all admits everything, while an empty list admits nothing, because `any_of` over no
  // filters is false.
  if (filters == nullptr) {
    return true;
  }
  std::string item_path = item.path.generic_string();
  // One admitting filter is enough. With an exclude of `b` next to an include of `b`, the skill
  // `b` passes through the include.
  return std::any_of(filters->begin(), filters->end(), [&](const config::DependencyFilter& filter) {
    return std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, config::DependencyFilter::All> ||
                        std::is_same_v<F, config::DependencyFilter::OnlySkills>) {
            return true;
          } else if constexpr (std::is_same_v<F, config::DependencyFilter::Include>) {
            return std::find(f.skills.begin(), f.skills.end(), item.name) != f.skills.end();
          } else if constexpr (std::is_same_v<F, config::DependencyFilter::Exclude>) {
            // An exclude entry may be the skill's name or its path within the package; an include
            // entry is compared with the name only.
            return std::none_of(f.names.begin(), f.names.end(), [&](const std::string& entry) {
              return entry == item.name || types::slash_paths_equal(entry, item_path);
            });
          } else {
            // The remaining filter kinds let no skill through.
            return false;
          }
        },
        filter.value);
  });
}

using Provided = std::map<std::string, std::pair<std::string, std::string>>;  // skill -> (source, version)

// The skills the package's dependencies provide, as their filters admit them.
Result<Provided> provided_skills(const stdfs::path& package_dir) {
  KIVO_TRY(config::Config manifest, config::load_config(package_dir));
  // Cleared before the effective configuration is built, so a skill that comes only from a local
  // dependency does not satisfy a reference.
  manifest.local_dependencies.clear();
  KIVO_TRY(config::EffectiveConfig effective, config::effective_config_quiet(std::move(manifest), {}));
  KIVO_TRY(source::GlobalCache cache, source::open_global_cache());
  sync::CachedSourceProvider provider(cache, package_dir);
  resolve::ResolutionReport report;
  KIVO_TRY(resolve::ResolvedGraph graph,
           resolve::resolve(effective, provider, sync::PackageStaging{}, nullptr, resolve::ResolveOptions{}, report));
  Provided provided;
  for (const auto& [name, package] : graph.packages) {
    KIVO_TRY(std::vector<discover::DiscoveredItem> items,
             discover::discover_package(package.located.package_root, name));
    auto filters = graph.root_filters.find(name);
    // A package in the graph without an entry in `root_filters` gets a null list, and all its
    // skills are admitted.
    const std::vector<config::DependencyFilter>* list =
        filters == graph.root_filters.end() ? nullptr : &filters->second;
    std::string version = package.resolved.version ? semver::to_string(*package.resolved.version) : "unknown";
    for (const discover::DiscoveredItem& item : items) {
      if (item.kind == types::ItemKind::Skill && filters_admit(list, item)) {
        // When two packages provide the same skill, the one later in the graph's order is kept.
        // That changes only the origin shown in messages, not whether the skill is found.
        provided.insert_or_assign(item.name, std::make_pair(name, version));
      }
    }
  }
  return provided;
}

std::string searched_text(const Provided& provided) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& [skill, origin] : provided) {
    pairs.insert(origin);
  }
  if (pairs.empty()) {
    return "no dependency packages resolved";
  }
  std::string text;
  for (const auto& [source, version] : pairs) {
    if (!text.empty()) {
      text += ", ";
    }
    text += source + "@" + version;
  }
  return text;
}

// Needs the complete `skills` and `references`, so it runs after all items are checked. An
// unresolved reference is a warning or an error depending on whether there are declared
// dependencies to search.
void check_references(Scan& scan, const stdfs::path& package_dir) {
  Result<config::Config> manifest = config::load_config(package_dir);
  if (!manifest && !config::is_missing_manifest(manifest.error())) {
    scan.result.errors.push_back(
        fmt::format("failed to load kivo.toml for dependency checks: {}\n"
                    "  hint: fix kivo.toml syntax (Windows paths in TOML must use `/` or escaped `\\\\`)",
                    manifest.error().message()));
    return;
  }
  // Without a package table or dependencies there is nothing to search, so an unknown skill is
  // only noted as external.
  if (!manifest || !manifest->package || manifest->dependencies.empty()) {
    for (const AgentRefs& refs : scan.references) {
      for (const std::string& skill : refs.skills) {
        if (!scan.skills.contains(skill)) {
          scan.result.warnings.push_back(
              fmt::format("external dependency: `{}` (referenced by: {})", skill, refs.agent));
        }
      }
    }
    return;
  }
  // Runs even when no agent names a skill, so a dependency graph that fails to resolve is an error
  // in itself.
  Result<Provided> provided = provided_skills(package_dir);
  if (!provided) {
    scan.result.errors.push_back(
        fmt::format("dependency graph resolution failed: {}\n"
                    "  hint: check network access, or use `kivo version --force` to bypass the publish gate",
                    provided.error().message()));
    return;
  }
  std::string searched;
  for (const AgentRefs& refs : scan.references) {
    for (const std::string& skill : refs.skills) {
      if (scan.skills.contains(skill) || provided->contains(skill)) {
        continue;
      }
      // Built on the first miss and reused. `searched_text` never returns an empty string, so the
      // test holds at most once.
      if (searched.empty()) {
        searched = searched_text(*provided);
      }
      scan.result.errors.push_back(fmt::format(
          "agent `{}` references skill `{}` not found in local package or dependencies\n"
          "  searched: {}\n"
          "  hint: add the skill's source package as a dependency, or remove the skill reference",
          refs.agent, skill, searched));
    }
  }
}

}  // namespace

Result<PackageScan> scan_source_package(const std::filesystem::path& package_dir) {
  Scan scan;
  // A manifest that fails to load is passed over here; `check_references` loads it again and
  // reports the failure.
  if (Result<config::Config> manifest = config::load_config(package_dir); manifest && manifest->package) {
    if (auto valid = resolve::requirements::validate_requirements(*manifest->package); !valid) {
      scan.result.errors.push_back(valid.error().message());
    }
  }

  KIVO_TRY(std::vector<discover::DiscoveredItem> items, discover::discover_package(package_dir, std::nullopt));
  scan.dialect = types::detect_dialect(std::nullopt, package_dir, types::Dialect::KivoNative);
  for (const discover::DiscoveredItem& item : items) {
    if (item.kind == types::ItemKind::Agent) {
      check_agent(scan, package_dir / item.path);
    } else if (item.kind == types::ItemKind::Skill) {
      check_skill(scan, package_dir, item);
    }
  }
  // Tells the author of a package that its root `SKILL.md` gave way to the items found below it.
  if (std::optional<stdfs::path> folder = discover::root_skill_passed_over(package_dir, items)) {
    scan.result.warnings.push_back(
        fmt::format("`SKILL.md` at the package root is not installed as a skill: the items found in `{}` take its "
                    "place (a root `SKILL.md` counts only when no agent or skill is found below it)",
                    folder->generic_string()));
  }
  KIVO_TRY_VOID(check_skills_dir(scan, package_dir));
  if (scan.agents.empty() && scan.skills.empty()) {
    scan.result.errors.emplace_back("no agents or skills found — is this a kivo source package?");
  }
  check_references(scan, package_dir);
  // The maps are keyed by name, so two agents sharing a name count once, and items that were
  // skipped or could not be parsed do not count.
  scan.result.agents = scan.agents.size();
  scan.result.skills = scan.skills.size();
  return std::move(scan.result);
}

}  // namespace kivo::package_check
