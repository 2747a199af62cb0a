/*
 * Turns a resolved graph into the list of items to install, each with its name, staged path,
 * destination and checksum. `plan_target` walks the packages, narrows the discovered items of each
 * with its filters and hands the selection to a `PackagePlanner`, which appends to one list shared
 * by all packages. Collisions are resolved only once that list is complete, since two packages may
 * want the same destination. Errors end the whole plan, while badly named agents and packages that
 * bring nothing only leave diagnostics. `rename_destination` reads the text of a rename and is
 * also open to callers outside.
 */
#include <fmt/format.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "compiler/config_entries/mcp_server.hpp"
#include "compiler/hooks/hook_package.hpp"
#include "config/targets.hpp"
#include "discover/discover.hpp"
#include "fs/dir_copy.hpp"
#include "hash/checksum.hpp"
#include "hash/tree_digest.hpp"
#include "paths/paths.hpp"
#include "platform/fs/entry.hpp"
#include "sync/target/plan.hpp"
#include "sync/target/select.hpp"
#include "target/adapter.hpp"
#include "target/fixed_adapter.hpp"
#include "text/notation.hpp"
#include "tomlio/parse.hpp"
#include "types/identity.hpp"
#include "types/path_text.hpp"

namespace kivo::sync::target {
namespace {

using discover::DiscoveredItem;
using types::ItemKind;

using RenamePairs = std::vector<std::pair<std::string, std::string>>;

// The kind's canonical template filled with a single item name; `reason`
// words the refusal of a name that would not stay as filled ("", ".",
// ".."), which would land on the kind's whole folder or above it.
Result<types::DestPath, std::string> named_destination(ItemKind kind, std::string_view name,
                                                       std::string_view template_text) {
  std::string text = ::kivo::target::fill_template(template_text, name);
  auto dest = types::DestPath::create(text);
  if (!dest) {
    return dest.error().message();
  }
  // Compares the path as made with the text as filled: if making it folded anything away, the name
  // did not stand for one entry of its own. With a template `x/{}`, the name `..` fills `x/..`,
  // which must not pass as `x` or its parent.
  if (dest->str() != text) {
    return fmt::format("`{}` does not name one {} (its destination `{}` would become `{}`)", name,
                       types::display_item_kind(kind), text, dest->str());
  }
  if (std::optional<std::string> refusal = types::folder_backup_refusal(kind, *dest)) {
    return std::move(*refusal);
  }
  return std::move(dest).value();
}

// The destination a rename's new text gives the item, or none without a
// matching pair. The pair keyed by the default destination wins over the
// one keyed by the name; a destination key reads '\' as '/', as `rename`
// matched it when it stored the key as typed.
Result<std::optional<types::DestPath>> renamed_destination(const DiscoveredItem& item,
                                                           const types::DestPath& default_dest,
                                                           const RenamePairs& renames, std::string_view package) {
  // The whole list is searched by destination before names are tried, so a destination key wins
  // even when it stands after a matching name key. Among several keys that match the same way, the
  // first in the list counts.
  auto pair = std::find_if(renames.begin(), renames.end(), [&](const auto& rename) {
    return types::slash_paths_equal(rename.first, default_dest.str());
  });
  if (pair == renames.end()) {
    // A name key is compared exactly, with no reading of `\` as `/`, and without regard to kind:
    // an agent and a skill that share a name in this package are both renamed by it.
    pair = std::find_if(renames.begin(), renames.end(), [&](const auto& rename) { return rename.first == item.name; });
  }
  if (pair == renames.end()) {
    return std::optional<types::DestPath>{};
  }
  const std::string& written = pair->second;
  // Read by kind, so the same written text can give different destinations for an agent and a
  // bootstrap document.
  Result<types::DestPath, std::string> dest = rename_destination(item.kind, written);
  if (!dest) {
    return AppError::Source{std::string(package), fmt::format("invalid rename destination `{}`: {}",
                                                              text::escape_in_line(written), dest.error())};
  }
  return std::optional<types::DestPath>{std::move(dest).value()};
}

// One package's part of the plan.
class PackagePlanner {
 public:
  PackagePlanner(const resolve::ResolvedPackage& package, const RenamePairs& renames,
                 const std::set<std::string>& targets, std::vector<PlannedItem>& planned, TargetPlan& plan,
                 Diagnostics& diagnostics)
      : m_package(package),
        m_root(package.located.package_root),
        m_renames(renames),
        m_targets(targets),
        m_planned(planned),
        m_plan(plan),
        m_diagnostics(diagnostics) {}

  // Hooks and bounds are loaded before the loop because `plan_hook` and `exported` look into them.
  // The first failing item ends the call; items appended before it stay in the shared list, which
  // the caller then drops along with the plan.
  Result<void> plan(const std::vector<DiscoveredItem>& selected) {
    // Loaded whatever was selected, so a failure here fails the package even when no hook is
    // wanted from it.
    KIVO_TRY(m_hooks, compiler::hooks::removed_schema_suggestion(m_package, m_package.name, 0, 0));
    // Failing to get the bounds is no error: `m_bounds` stays empty, `exported` then answers false
    // for each hook, and the other kinds are planned as usual.
    if (auto bounds = platform::fs::TreeBounds::of(m_root)) {
      m_bounds.emplace(std::move(bounds).value());
    }
    for (const DiscoveredItem& item : selected) {
      if (item.kind == ItemKind::Hook) {
        KIVO_TRY_VOID(plan_hook(item.path));
      } else {
        KIVO_TRY_VOID(plan_item(item));
      }
    }
    return {};
  }

 private:
  Result<void> plan_item(const DiscoveredItem& item) {
    // A skill whose path is the current directory is the package root itself. Its staged path is
    // then the root as it stands, since joining `.` would give `root/.`.
    bool package_root_skill = item.kind == ItemKind::Skill && is_current_dir(item.path);
    std::filesystem::path staged = package_root_skill ? m_root : m_root / item.path;
    std::span<const std::string_view> excluded;
    if (package_root_skill) {
      // The protected names are left out of the checksum of a root skill only. The same set goes
      // to the listing and to `hash_dir`, so both ways hash the same files.
      excluded = fs::k_protected_project_names;
    }
    // The disk is read only when there is no listed checksum. A root skill needs its own branch,
    // as `hash_path` takes no names to leave out.
    std::optional<std::string> listed = listed_checksum(item.path, item.kind, excluded);
    Result<std::string> checksum = listed                 ? Result<std::string>(std::move(*listed))
                                   : package_root_skill ? hash::hash_dir(staged, excluded)
                                                        : hash::hash_path(staged, item.kind);
    // This comes before the name checks, so an agent that cannot be hashed is an error even if its
    // name would have had it skipped.
    if (!checksum) {
      return std::move(checksum).error();
    }
    // Needed even when a rename applies, because renames may be keyed by this destination. An item
    // whose own name cannot be placed is therefore refused or skipped before its rename is looked
    // up.
    auto default_dest =
        named_destination(item.kind, item.name, ::kivo::target::canonical_destination_template(item.kind));
    if (!default_dest) {
      // An agent whose own name cannot be a file name is skipped like
      // any other badly named agent.
      if (std::optional<std::string> reason = item.kind == ItemKind::Agent
                                                  ? types::check_agent_file_name(item.name)
                                                  : std::nullopt) {
        skip_agent(*reason);
        return {};
      }
      return AppError::Source{m_package.name,
                              fmt::format("cannot place {} `{}`: {}", types::display_item_kind(item.kind),
                                          text::escape_in_line(item.name), default_dest.error())};
    }
    KIVO_TRY(std::optional<types::DestPath> renamed, renamed_destination(item, *default_dest, m_renames, m_package.name));
    types::DestPath dest = renamed ? std::move(*renamed) : std::move(default_dest).value();
    // The name is read back from the final destination, so a rename written as a path also changes
    // the name the item is planned under.
    std::string name = paths::item_name_from_dest(dest.str(), item.kind);
    // Only skills are recorded, and only when the name really changed: a rename that moves a skill
    // but leaves its name the same adds nothing here.
    if (item.kind == ItemKind::Skill && name != item.name) {
      m_plan.skill_renames.push_back(SkillRename{item.name, name, m_package.name});
    }
    if (item.kind == ItemKind::Agent) {
      // Checks the final name, after any rename. An agent whose own name made a valid path but
      // fails this check can thus be rescued by a rename, and a good name can be spoilt by one.
      if (std::optional<std::string> reason = types::check_agent_file_name(name)) {
        skip_agent(*reason);
        return {};
      }
    }
    m_planned.push_back(PlannedItem{std::move(name), item.kind, m_package.name, std::move(staged), std::move(dest),
                                    std::move(checksum).value(), std::nullopt, package_root_skill});
    return {};
  }

  // The diagnostic has error level, yet both callers return success after it, so planning goes on
  // with the next item.
  void skip_agent(const std::string& reason) {
    m_diagnostics.push_back(Diagnostic{fmt::format("{}; skipping agent from source `{}`", reason, m_package.name),
                                       std::nullopt, "invalid-agent-filename", DiagnosticLevel::Error,
                                       DiagnosticCategory::Validation});
  }

  // Only hooks marked exported in their own `hook.toml` leave their package;
  // one that cannot be read or parsed is simply not installed.
  // A `hook.toml` linked from outside the package is never read.
  bool exported(const std::filesystem::path& hook_dir) const {
    if (!m_bounds) {
      return false;
    }
    Result<std::string> text = discover::read_text_file_inside(*m_bounds, hook_dir / "hook.toml");
    if (!text) {
      return false;
    }
    auto document = tomlio::parse(*text);
    if (!document) {
      return false;
    }
    // The value must be exactly the string `exported`; a missing key, another type or another
    // spelling keeps the hook private.
    const tomlio::Value* visibility = document->find("visibility");
    return visibility != nullptr && visibility->is_string() && visibility->as_string() == "exported";
  }

  // The checksum of the item at `relative` from what resolving listed of the
  // staged copy, which nothing has written to since; none without a listing.
  std::optional<std::string> listed_checksum(const std::filesystem::path& relative, ItemKind kind,
                                             std::span<const std::string_view> excluded) const {
    const hash::TreeListing* listing = m_package.staged_listing.get();
    if (listing == nullptr) {
      return std::nullopt;
    }
    const std::string text = relative.generic_string();
    // Agents and MCP servers are single files, the other kinds folders. Names to leave out matter
    // only for folders.
    return kind == ItemKind::Agent || kind == ItemKind::McpServer ? listing->file_checksum(text)
                                                                  : listing->dir_checksum(text, excluded);
  }

  // One hook gives one planned item for each of its targets that is enabled. A hook for targets a
  // and c, with a and b enabled, gives a single item, for a; with no target in common it gives
  // none, without a diagnostic.
  Result<void> plan_hook(const std::filesystem::path& relative) {
    const std::filesystem::path hook_dir = m_root / relative;
    if (!exported(hook_dir)) {
      return {};
    }
    // Paths are compared as written, not resolved on disk, so the loaded `dir` has to be spelled
    // as the root joined with the relative path.
    auto hook = std::find_if(m_hooks.begin(), m_hooks.end(),
                             [&](const compiler::hooks::HookPackage& loaded) { return loaded.dir == hook_dir; });
    // An exported hook that was not loaded is an error, unlike a private one, which was passed
    // over above.
    if (hook == m_hooks.end()) {
      return AppError::Source{m_package.name, fmt::format("failed to resolve hook at `{}`", hook_dir.string())};
    }
    std::optional<std::string> listed = listed_checksum(relative, ItemKind::Hook, {});
    // Taken once for the folder and copied into the item of each target, so it must not be moved
    // from inside the loop.
    KIVO_TRY(std::string checksum, listed ? Result<std::string>(std::move(*listed)) : hash::hash_dir(hook_dir, {}));
    for (const auto& [target_key, target] : hook->targets) {
      if (!m_targets.contains(target_key)) {
        continue;
      }
      KIVO_TRY(types::DestPath dest, hook_destination(target_key, hook->name));
      // The target is part of the name, which keeps the items of one hook apart: `lint` for `.abc`
      // becomes `lint@abc`.
      m_planned.push_back(PlannedItem{fmt::format("{}@{}", hook->name, types::without_leading_dots(target_key)), ItemKind::Hook, m_package.name,
                                      hook_dir, std::move(dest), checksum, std::nullopt, false});
    }
    return {};
  }

  // The references, `m_root` into the package among them, must outlive the planner; `plan_target`
  // makes a new one for each package. Only the hooks and bounds are its own, filled by `plan`.
  const resolve::ResolvedPackage& m_package;
  const std::filesystem::path& m_root;
  const RenamePairs& m_renames;
  const std::set<std::string>& m_targets;
  std::vector<PlannedItem>& m_planned;
  TargetPlan& m_plan;
  Diagnostics& m_diagnostics;
  std::vector<compiler::hooks::HookPackage> m_hooks;
  std::optional<platform::fs::TreeBounds> m_bounds;
};

// A dependency that brings nothing at all (no item, no MCP server, no
// dependency of its own, no model alias) is most likely the wrong folder
// of a repository: said, with where discovery looked.
void warn_provides_nothing(const resolve::ResolvedPackage& package, Diagnostics& diagnostics) {
  // A package without a manifest counts as having no model aliases.
  if (!package.dependencies.empty() || (package.manifest && !package.manifest->models.empty())) {
    return;
  }
  const std::filesystem::path& root = package.located.package_root;
  Result<std::vector<compiler::config_entries::McpServerDef>> servers =
      compiler::config_entries::load_mcp_servers(root, package.name, 0);
  // When the servers cannot be loaded it is unknown whether there are any, so nothing is said.
  if (!servers || !servers->empty()) {
    return;
  }
  std::string message = fmt::format(
      "dependency `{}` provides nothing to install: no agent, skill, hook or bootstrap document in {} ({}), and no "
      "MCP server in its `mcp` folder",
      package.name, types::display_source_identity(package.identity), discover::discovery_places(root));
  if (std::optional<std::string> advice = discover::unfollowed_plugin_sources(root)) {
    message += "; " + *advice;
  }
  push_warning(diagnostics, "dependency-provides-nothing", std::move(message));
}

// A root "SKILL.md" counts only when no agent or skill lies below it: a
// package that is itself a skill with an examples folder would otherwise
// install the examples in its place without a word.
void warn_root_skill_passed_over(const resolve::ResolvedPackage& package, const std::vector<DiscoveredItem>& items,
                                 Diagnostics& diagnostics) {
  std::optional<std::filesystem::path> folder = discover::root_skill_passed_over(package.located.package_root, items);
  if (!folder) {
    return;
  }
  push_warning(diagnostics, "root-skill-passed-over",
               fmt::format("`SKILL.md` at the root of dependency `{}` is not installed as a skill: the items found in "
                           "`{}` take its place (a root `SKILL.md` counts only when no agent or skill is found below "
                           "it)",
                           package.name, folder->generic_string()));
}

}  // namespace

// Text with a slash, after `\` is read as `/`, is a whole destination; text without one is a name
// to fill into a template.
Result<types::DestPath, std::string> rename_destination(types::ItemKind kind, std::string_view written) {
  std::string text = types::forward_slashes(written);
  if (text.find('/') != std::string::npos) {
    constexpr std::string_view k_bootstrap_file = "/BOOTSTRAP.md";
    // A bootstrap document's path may name just its folder: `docs/guide` becomes
    // `docs/guide/BOOTSTRAP.md`, while a path that already ends so is kept.
    if (kind == ItemKind::BootstrapDoc && !text.ends_with(k_bootstrap_file)) {
      text += k_bootstrap_file;
    }
    auto made = types::DestPath::create(text);
    if (!made) {
      return made.error().message();
    }
    if (std::optional<std::string> refusal = types::folder_backup_refusal(kind, *made)) {
      return std::move(*refusal);
    }
    return std::move(made).value();
  }
  // This template adds no ending, so `helper.md` gives `agents/helper.md`.
  if (kind == ItemKind::Agent && text.ends_with(".md")) {
    return named_destination(kind, text, "agents/{}");
  }
  return named_destination(kind, text, ::kivo::target::canonical_destination_template(kind));
}

Result<TargetPlan> plan_target(const resolve::ResolvedGraph& graph, const config::EffectiveConfig& effective,
                               Diagnostics& diagnostics) {
  std::vector<std::string> target_list = config::effective_targets(effective.settings);
  std::set<std::string> targets(target_list.begin(), target_list.end());
  static const RenamePairs k_no_renames;

  TargetPlan plan;
  std::vector<PlannedItem> planned;
  for (const std::string& name : graph.package_names) {
    const resolve::ResolvedPackage* package = graph.packages.find(name);
    KIVO_ASSERT(package != nullptr);
    // Null when the config has no entry under this name. The package then gets no renames, and
    // only filters recorded in the graph can select from it.
    const config::EffectiveDependency* entry = effective.dependencies.find(name);
    const std::filesystem::path& root = package->located.package_root;
    // What resolving the package found there: the tree is the same since.
    std::vector<DiscoveredItem> fresh;
    if (!package->discovered) {
      KIVO_TRY(fresh, discover::discover_package(root, name));
    }
    // `fresh` is declared outside the `if` because this reference may point to it until the end of
    // the iteration.
    const std::vector<DiscoveredItem>& discovered = package->discovered ? *package->discovered : fresh;
    if (discovered.empty()) {
      warn_provides_nothing(*package, diagnostics);
    }
    warn_root_skill_passed_over(*package, discovered, diagnostics);

    std::vector<config::DependencyFilter> filters;
    auto recorded = graph.root_filters.find(name);
    // Recorded filters replace the entry's own filter; they are not added to it. An empty recorded
    // list counts as none.
    if (recorded != graph.root_filters.end() && !recorded->second.empty()) {
      filters = recorded->second;
    } else if (entry != nullptr) {
      filters.push_back(entry->filter);
    } else {
      // With neither source of filters the package adds no items, though the warnings above have
      // already been given.
      continue;
    }
    std::vector<DiscoveredItem> selected = select_items(discovered, filters, root);
    PackagePlanner planner(*package, entry != nullptr ? entry->rename : k_no_renames, targets, planned, plan,
                           diagnostics);
    KIVO_TRY_VOID(planner.plan(selected));
  }

  // Runs after the loop so that it sees the items of all packages at once. The planners have
  // already written `skill_renames` into the plan, so only the other two fields are set here.
  KIVO_TRY(CollisionResolution resolved, resolve_collisions(std::move(planned), diagnostics));
  plan.items = std::move(resolved.items);
  plan.auto_renames = std::move(resolved.auto_renames);
  return plan;
}

}  // namespace kivo::sync::target
