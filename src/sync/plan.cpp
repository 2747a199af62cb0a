/*
 * Works out what the canonical store should hold after a sync, without writing to the store
 * itself. Dependency items come first, then the project's own items and hooks are laid over them
 * by destination, displacing whatever was planned there. Entries that would land on unmanaged
 * content are dropped with a warning or stop the plan, and only then are renames carried into
 * references. `Planner` does this in `run`, collecting everything in `m_items`, and `plan` moves
 * the results out together with the prepared state.
 */
#include "sync/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "compiler/hooks/hook_package.hpp"
#include "config/reserved_paths.hpp"
#include "config/targets.hpp"
#include "error/command_hint.hpp"
#include "fs/dir_copy.hpp"
#include "hash/checksum.hpp"
#include "lock/output_index.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "sync/rename_maps.hpp"
#include "sync/rewrite/refs.hpp"
#include "sync/stage_local.hpp"
#include "sync/target/plan.hpp"
#include "text/notation.hpp"
#include "types/dest_path.hpp"
#include "types/path_text.hpp"

namespace kivo::sync {

namespace {

namespace stdfs = std::filesystem;
using platform::fs::EntryKind;
using types::ItemKind;

// The destination of one of the project's own items, by kind.
std::string own_item_dest(ItemKind kind, std::string_view name) {
  // Agents and bootstrap docs map to a single file, the other kinds to a folder: agent `x` gives
  // `agents/x.md`, skill `x` gives `skills/x`.
  switch (kind) {
    case ItemKind::Agent:
      return fmt::format("agents/{}.md", name);
    case ItemKind::Skill:
      return fmt::format("skills/{}", name);
    case ItemKind::Hook:
      return fmt::format("hooks/{}", name);
    case ItemKind::McpServer:
      return fmt::format("mcp/{}", name);
    case ItemKind::BootstrapDoc:
      return fmt::format("bootstrap/{}/BOOTSTRAP.md", name);
  }
  return std::string(name);
}

// `.foo` becomes `foo`; a string of dots alone, or an empty one, gives an empty view.
std::string_view without_leading_dots(std::string_view target) {
  std::size_t first = target.find_first_not_of('.');
  return first == std::string_view::npos ? std::string_view() : target.substr(first);
}

// What stands at `path` itself; `missing` also when it cannot be read.
EntryKind entry_kind_at(const stdfs::path& path, bool& readable) {
  std::error_code error;
  platform::fs::EntryStat stat = platform::fs::lstat_entry(path, error);
  readable = !error && stat.kind != EntryKind::missing;
  return readable ? stat.kind : EntryKind::missing;
}

// Looks at the entry itself, so a link counts as existing even when what it points to is gone.
bool exists_unfollowed(const stdfs::path& path) {
  bool readable = false;
  entry_kind_at(path, readable);
  return readable;
}

// Whether unclaimed content at `path`, the canonical destination of an own
// item of `kind`, has a shape a forced sync may replace: a real file for an
// agent, a real directory for a skill, reached through no link from the
// canonical root on.
bool adoptable_shape(const stdfs::path& canonical_root, const stdfs::path& path, ItemKind kind) {
  // The path has to lie strictly below the root. For root `/p/.kivo` and path
  // `/p/.kivo/agents/a.md`, `rest` is left at `agents`; a path equal to the root or outside it is
  // refused.
  auto [root_end, rest] = std::mismatch(canonical_root.begin(), canonical_root.end(), path.begin(), path.end());
  if (root_end != canonical_root.end() || rest == path.end()) {
    return false;
  }
  bool readable = false;
  // The walk below starts under the root, so the root needs its own link check.
  if (entry_kind_at(canonical_root, readable) == EntryKind::link || !readable) {
    return false;
  }
  stdfs::path prefix = canonical_root;
  for (; rest != path.end(); ++rest) {
    // A trailing separator yields an empty component, which names no further entry.
    if (rest->empty()) {
      continue;
    }
    prefix /= *rest;
    EntryKind at = entry_kind_at(prefix, readable);
    // Nothing deeper can be examined; the check of the full path after the loop then settles the
    // answer.
    if (!readable) {
      break;
    }
    if (at == EntryKind::link) {
      return false;
    }
  }
  // The loop only rules out links on the way; the kind of the final entry is judged here.
  EntryKind at = entry_kind_at(path, readable);
  if (!readable) {
    return false;
  }
  // An agent may replace anything that is neither a folder nor a link, a skill only a folder.
  // Other kinds are never adoptable, so force does not help them.
  switch (kind) {
    case ItemKind::Agent:
      return at != EntryKind::directory && at != EntryKind::link;
    case ItemKind::Skill:
      return at == EntryKind::directory;
    default:
      return false;
  }
}

// Single use: construct, call `run` once, then take the results. It keeps references to the
// prepared state, the request's options and the diagnostics, all of which must outlive it.
class Planner {
 public:
  Planner(const config::ProjectContext& context, PreparedSync& prepared, const SyncRequest& request,
          Diagnostics& diagnostics)
      : m_root(context.project_root),
        m_canonical_root(paths::StoreLayout(context.project_root).root()),
        m_prepared(prepared),
        m_options(request.options),
        m_diagnostics(diagnostics),
        m_index(lock::build_output_index(prepared.lock)),
        m_targets(config::effective_targets(prepared.effective.settings)) {}

  // The order of steps matters. Own items need the dependency plan in place to detect what they
  // shadow, the collision search needs both, and renames come last so that references are matched
  // against the items that remain. The first failing step ends the plan.
  Result<void> run(std::vector<LocalItem> local_items) {
    KIVO_TRY(target::TargetPlan dependency_plan,
             target::plan_target(m_prepared.graph, m_prepared.effective, m_diagnostics));
    m_items = std::move(dependency_plan.items);
    // The staged copies' listings served their checksums.
    for (auto& [name, package] : m_prepared.graph.packages) {
      package.staged_listing.reset();
    }
    for (const LocalItem& item : local_items) {
      // Hooks are planned per target rather than per item, so they are left to `plan_local_hooks`.
      if (item.kind != ItemKind::Hook) {
        KIVO_TRY_VOID(plan_local_item(item));
      }
    }
    KIVO_TRY_VOID(plan_local_hooks());
    // Each pair found is dropped from the plan, so later stages have no item that would touch that
    // path.
    for (const auto& [source, dest] :
         target::find_unmanaged_collisions(m_canonical_root, m_prepared.lock, m_items, m_options.force)) {
      push_warning(m_diagnostics, "unmanaged-collision",
                   fmt::format("source `{}` collides with unmanaged path `{}` — leaving existing content untouched",
                               source, dest));
      m_items.erase(dest);
    }
    KIVO_TRY_VOID(carry_renames(dependency_plan));
    return {};
  }

  // Moves the plan out, so it yields the items once, and only after `run` has succeeded.
  PlannedItems take_items() { return std::move(m_items); }
  std::vector<rewrite::MissingSkillRef> take_missing() { return std::move(m_missing); }

 private:
  // The effective targets, then every target root the lock records, sorted
  // and each once.
  std::vector<std::string> reserved_target_list() const {
    // Roots recorded in the lock are included because a target since removed from the settings may
    // still have output in the project.
    std::vector<std::string> targets = m_targets;
    for (const auto& [key, locked] : m_prepared.lock.items) {
      for (const lock::OutputRecord& output : locked.outputs) {
        targets.push_back(output.target_root);
      }
    }
    // `std::unique` only drops neighbouring duplicates, hence the sort before it.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
  }

  // Stages a copy, hashes it, checks name and destination, takes out the dependency item planned
  // there and then records the own item. An error means the sync cannot go on; a badly named agent
  // is merely skipped.
  Result<void> plan_local_item(const LocalItem& item) {
    stdfs::path source = item.root / item.path;
    // A skill at `.` has the project folder as its source, which also contains files that are not
    // part of the skill. The reserved paths are worked out for this case alone and handed to the
    // staging step.
    bool root_skill = item.kind == ItemKind::Skill && is_current_dir(item.path);
    std::vector<stdfs::path> reserved;
    if (root_skill) {
      std::vector<std::string> targets = reserved_target_list();
      KIVO_TRY(reserved, config::reserved_project_paths(m_root, source, targets));
    }
    std::string_view kind_name = types::display_item_kind(item.kind);
    KIVO_TRY(stdfs::path staged,
             stage_local_item(source, item.kind, item.dialect, m_prepared.effective.skills,
                              paths::StoreLayout(m_root).staging(), fmt::format("{}:{}", kind_name, item.name),
                              item.kind == ItemKind::Skill ? std::optional<std::string>(item.name) : std::nullopt,
                              reserved, m_diagnostics));
    // Hashes the staged copy, not the source, so the checksum describes the bytes that will be
    // installed. For a root skill the protected names are left out, in step with
    // `exclude_reserved` on the planned item.
    Result<std::string> checksum = root_skill ? hash::hash_dir(staged, fs::k_protected_project_names)
                                              : hash::hash_path(staged, item.kind);
    if (!checksum) {
      return std::move(checksum).error();
    }
    // Reported at error level, yet the plan goes on. Returning before `take_planned` leaves a
    // dependency agent with the same destination in place.
    if (item.kind == ItemKind::Agent) {
      if (std::optional<std::string> reason = types::check_agent_file_name(item.name)) {
        m_diagnostics.push_back(Diagnostic{fmt::format("{}; skipping local agent", *reason), std::nullopt,
                                           "invalid-agent-filename", DiagnosticLevel::Error,
                                           DiagnosticCategory::Validation});
        return {};
      }
    }
    std::string dest_text = own_item_dest(item.kind, item.name);
    auto dest = types::DestPath::create(dest_text);
    // Holds either the reason the destination text is invalid or the reason a valid one is refused
    // for this kind; empty means the item may be placed.
    std::optional<std::string> refusal =
        dest ? types::folder_backup_refusal(item.kind, *dest) : std::optional<std::string>(dest.error().message());
    if (refusal) {
      return AppError::Source{std::string(k_self_source), fmt::format("cannot place self {} `{}`: {}", kind_name,
                                                                       text::escape_in_line(item.name), *refusal)};
    }
    // The own item wins either way; the warning is only given when the contents differ, so an
    // identical copy replaces the dependency's silently.
    if (std::optional<PlannedItem> removed = take_planned(dest->str())) {
      if (removed->source_checksum != *checksum) {
        push_warning(m_diagnostics, "local-shadow",
                     fmt::format("local {} `{}` shadows dependency `{}` {} `{}`", kind_name, item.name,
                                 removed->source, types::display_item_kind(removed->kind), removed->name));
      }
    }
    KIVO_TRY_VOID(check_adoption(item, source, *dest));
    // The last two values are `content`, unset as nothing has been rewritten yet, and
    // `exclude_reserved`, true only for a root skill.
    PlannedItem planned{item.name, item.kind,          std::string(k_self_source), std::move(staged), *dest,
                        std::move(checksum).value(), std::nullopt, root_skill};
    m_items.insert_or_assign(dest->str(), std::move(planned));
    return {};
  }

  // Moves the item out before erasing its entry, since the erase destroys what `found` points to.
  // Empty when nothing is planned at `dest`.
  std::optional<PlannedItem> take_planned(std::string_view dest) {
    PlannedItem* found = m_items.find(dest);
    if (found == nullptr) {
      return std::nullopt;
    }
    std::optional<PlannedItem> removed(std::move(*found));
    m_items.erase(dest);
    return removed;
  }

  // Lets the item through when the lock already records its destination, when nothing stands
  // there, or when force is set and the shape is adoptable. Anything else is an error whose hint
  // depends on whether force would help.
  Result<void> check_adoption(const LocalItem& item, const stdfs::path& source, const types::DestPath& dest) {
    if (m_index.owner_of(paths::StoreLayout::k_root_name, dest.str())) {
      return {};
    }
    stdfs::path path = paths::join_forward_slash(m_canonical_root, dest.str());
    if (!exists_unfollowed(path)) {
      return {};
    }
    std::string_view kind_name = types::display_item_kind(item.kind);
    std::string hint;
    if (adoptable_shape(m_canonical_root, path, item.kind)) {
      if (m_options.force) {
        // `diff` changes only the wording here; the item is planned either way.
        push_warning(m_diagnostics, "self-adopt",
                     fmt::format("selected self {} `{}` {} existing canonical destination `{}`", kind_name, item.name,
                                 m_options.diff ? "would replace and adopt" : "will replace and adopt",
                                 path.string()));
        return {};
      }
      hint = fmt::format("use `{}` to replace and adopt this regular destination",
                         config::command_hint("kivo sync --force"));
    } else {
      hint = "relocate the destination and retry sync (force cannot adopt symlinks or wrong-shaped paths)";
    }
    return AppError::Source{std::string(k_self_source),
                            fmt::format("selected self {} `{}` from `{}` is blocked by unmanaged destination `{}`; {}",
                                        kind_name, item.name, source.string(), path.string(), hint)};
  }

  // Plans one item per hook and configured target, so a hook that names two configured targets
  // yields two items with the same source folder and checksum.
  Result<void> plan_local_hooks() {
    KIVO_TRY(std::vector<compiler::hooks::HookPackage> hooks,
             compiler::hooks::load_hook_packages(m_root, k_self_source, 0, 0));
    for (const compiler::hooks::HookPackage& hook : hooks) {
      KIVO_TRY(std::string checksum, hash::hash_dir(hook.dir, {}));
      for (const auto& [target_key, target_table] : hook.targets) {
        // A hook may name targets this project does not use; those produce no output.
        if (std::find(m_targets.begin(), m_targets.end(), target_key) == m_targets.end()) {
          continue;
        }
        KIVO_TRY(types::DestPath dest, target::hook_destination(target_key, hook.name));
        if (std::optional<PlannedItem> removed = take_planned(dest.str())) {
          if (removed->source_checksum != checksum) {
            push_warning(m_diagnostics, "local-shadow",
                         fmt::format("local hook `{}` shadows dependency `{}` hook on target `{}`", hook.name,
                                     removed->source, target_key));
          }
        }
        // Unlike an own agent or skill, a blocked hook does not stop the sync: this target is
        // skipped with a warning and the remaining ones are still planned.
        if (!m_index.owner_of(paths::StoreLayout::k_root_name, dest.str()) &&
            exists_unfollowed(paths::join_forward_slash(m_canonical_root, dest.str()))) {
          push_warning(m_diagnostics, "unmanaged-collision",
                       fmt::format("local hook `{}` collides with unmanaged path `{}` — leaving existing content "
                                   "untouched",
                                   hook.name, dest.str()));
          continue;
        }
        // Hook `fmt` for target `.foo` is named `fmt@foo`. Its content is read straight from the
        // hook's folder, with no staged copy.
        PlannedItem planned{fmt::format("{}@{}", hook.name, without_leading_dots(target_key)),
                            ItemKind::Hook,
                            std::string(k_self_source),
                            hook.dir,
                            dest,
                            checksum,
                            std::nullopt,
                            false};
        m_items.insert_or_assign(dest.str(), std::move(planned));
      }
    }
    return {};
  }

  // Collided agents are renamed first, because the rename maps are collected from the items as
  // they then stand. The checks come after the rewriting, so they see the final references.
  Result<void> carry_renames(const target::TargetPlan& dependency_plan) {
    for (std::string& text : rewrite::rename_collided_agents(m_items, dependency_plan.auto_renames)) {
      push_warning(m_diagnostics, "rewrite-warning", std::move(text));
    }
    RenameMaps maps = collect_rename_maps(dependency_plan.skill_renames, dependency_plan.auto_renames, m_items);
    // Without renames there is nothing to rewrite, but the checks below still run.
    if (!maps.empty()) {
      std::vector<std::string> dependencies;
      dependencies.reserve(m_prepared.effective.dependencies.size());
      // Only the names are needed, in manifest order.
      for (const auto& [name, entry] : m_prepared.effective.dependencies) {
        dependencies.push_back(name);
      }
      for (std::string& text : rewrite::rewrite_refs(m_items, maps, m_prepared.graph, dependencies)) {
        push_warning(m_diagnostics, "rewrite-warning", std::move(text));
      }
    }
    rewrite::check_dangling_config_refs(dependency_plan.skill_renames, dependency_plan.auto_renames, m_items,
                                        m_prepared, m_diagnostics);
    rewrite::check_skill_documents(m_items, m_diagnostics);
    m_missing = rewrite::missing_skill_refs(m_items);
    return {};
  }

  stdfs::path m_root;
  stdfs::path m_canonical_root;
  PreparedSync& m_prepared;
  const SyncOptions& m_options;
  Diagnostics& m_diagnostics;
  // Built from the lock as loaded; it tells the sync's earlier outputs from content it does not
  // own.
  lock::LockOutputIndex m_index;
  std::vector<std::string> m_targets;
  PlannedItems m_items;
  std::vector<rewrite::MissingSkillRef> m_missing;
};

}  // namespace

// Takes over `prepared` at once, so a failed plan drops that state, and the project lock inside
// it, on return.
Result<SyncPlan> plan(const config::ProjectContext& context, PreparedSync&& prepared, std::vector<LocalItem> local_items,
                      const SyncRequest& request, Diagnostics& diagnostics) {
  PreparedSync state = std::move(prepared);
  std::vector<rewrite::MissingSkillRef> missing;
  PlannedItems items;
  {
    // The inner scope ends the planner, which refers to `state`, before `state` is moved into the
    // result.
    Planner planner(context, state, request, diagnostics);
    KIVO_TRY_VOID(planner.run(std::move(local_items)));
    items = planner.take_items();
    missing = planner.take_missing();
  }
  // The actions and store digests start empty; later stages fill them.
  return SyncPlan{std::move(state), std::move(items), std::move(missing), {}, {}};
}

}  // namespace kivo::sync
