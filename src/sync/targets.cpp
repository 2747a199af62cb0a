#include "sync/targets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <variant>

#include "compiler/config_entries/plugin_files.hpp"
#include "compiler/variants/variants.hpp"
#include "config/targets.hpp"
#include "error/command_hint.hpp"
#include "hash/checksum.hpp"
#include "hash/stat_index.hpp"
#include "hash/tree_snapshot.hpp"
#include "lock/native_agent_files.hpp"
#include "lock/output_index.hpp"
#include "lock/recorded_path.hpp"
#include "paths/containment.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/crash_point.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"
#include "platform/fs/replace.hpp"
#include "platform/process/threads.hpp"
#include "sync/recovery/debris.hpp"
#include "sync/skill_projections.hpp"
#include "sync/target/plan.hpp"
#include "sync/unmanaged.hpp"
#include "sync/workers.hpp"
#include "target/local_edits.hpp"
#include "target/registry.hpp"
#include "types/path_text.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using compiler::LoweringReport;
using compiler::variants::SkillTrees;
using types::AppliedAction;
using types::AppliedActionKind;
using types::ItemKind;

// The folders of a target where kivo's own interrupted writes leave
// temporaries and backups that a harness would load as content.
constexpr std::array<std::string_view, 6> k_debris_folders = {"", "skills", "agents", "hooks", "plugins", "extensions"};

void push_target_error(LoweringReport& report, std::string_view target, std::string_view line) {
  diagnostic::push_warning(report.diagnostics, "target-sync-error", fmt::format("target `{}`: {}", target, line));
}

// Writes the content at `canonical_path` to `target_path`: a directory
// swapped in, a file copied; content already equal is left alone. True
// when `target_path` changed. A skill for a harness is compiled and staged
// by the pass instead.
Result<bool> materialize_output(const stdfs::path& canonical_path, const stdfs::path& target_path,
                                hash::NotedCopies& noted) {
  if (Result<void> parent = platform::fs::create_dirs(platform::fs::parent_or_current(target_path), "create directory");
      !parent) {
    return error::generic_io(std::move(parent).error());
  }
  std::error_code ec;
  platform::fs::EntryStat canonical = platform::fs::stat_entry(canonical_path, ec);
  if (ec || canonical.kind == platform::fs::EntryKind::missing) {
    return error::io_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (canonical.kind == platform::fs::EntryKind::directory) {
    std::error_code target_ec;
    platform::fs::EntryStat target = platform::fs::lstat_entry(target_path, target_ec);
    if (!target_ec && target.kind != platform::fs::EntryKind::missing) {
      KIVO_TRY(bool same, platform::fs::same_tree(canonical_path, target_path));
      if (same) {
        return false;
      }
    }
    KIVO_TRY_VOID(platform::fs::install_dir(canonical_path, target_path, {}, noted.watch()));
    return true;
  }
  KIVO_TRY(bool same, platform::fs::same_content(canonical_path, target_path));
  if (same) {
    return false;
  }
  KIVO_TRY_VOID(platform::fs::copy_file(canonical_path, target_path));
  return true;
}

// Appends (`dest`, checksum of `target_path` hashed as `kind`) to `outputs`;
// nothing when it cannot be hashed.
void output_checksum(std::vector<types::TargetOutput>& outputs, const stdfs::path& target_path, std::string_view dest,
                     ItemKind kind) {
  Result<std::string> checksum = hash::hash_path(target_path, kind);
  if (checksum) {
    outputs.push_back(types::TargetOutput{std::string(dest), std::move(checksum).value()});
  }
}

// The records the lock holds for one target, by destination with '/'.
class TargetClaims {
 public:
  TargetClaims(const lock::LockFile& lock, std::string_view target) {
    // The destinations view the lock's own texts: a large lock's are not
    // copied again for each target. A destination with a '\' is read as
    // written with '/', from a copy.
    struct Claim {
      std::string_view dest;
      ItemKind kind;
      const lock::OutputRecord* output;
    };
    std::vector<Claim> claims;
    for (const auto& [key, item] : lock.items) {
      for (const lock::OutputRecord& output : item.outputs) {
        if (output.target_root == target) {
          std::string_view dest = output.dest_path.str();
          if (dest.find('\\') != std::string_view::npos) {
            dest = m_slashed.emplace_back(types::forward_slashes(dest));
          }
          claims.push_back(Claim{dest, item.kind, &output});
        }
      }
    }
    // In lock order within one destination: its first claim gives the kind.
    std::stable_sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.dest < b.dest; });
    m_outputs.reserve(claims.size());
    for (const Claim& claim : claims) {
      if (m_dests.empty() || m_dests.back().dest != claim.dest) {
        m_dests.push_back(Dest{claim.dest, claim.kind, static_cast<std::uint32_t>(m_outputs.size()), 0});
      }
      ++m_dests.back().count;
      m_outputs.push_back(claim.output);
    }
  }

  // The kind of the first item recording `dest`; an agent when none does.
  ItemKind kind_of(std::string_view dest) const {
    const Dest* found = find(dest);
    return found == nullptr ? ItemKind::Agent : found->kind;
  }

  bool any(std::string_view dest) const { return find(dest) != nullptr; }

  bool installed(std::string_view dest) const {
    for (const lock::OutputRecord* output : records(dest)) {
      if (output->state.is_installed()) {
        return true;
      }
    }
    return false;
  }

  // The checksums of the installed records of `dest`.
  std::vector<std::string> installed_checksums(std::string_view dest) const {
    std::vector<std::string> out;
    for (const lock::OutputRecord* output : records(dest)) {
      if (const std::string* installed = output->state.installed_checksum()) {
        out.push_back(*installed);
      }
    }
    return out;
  }

  bool installed_with(std::string_view dest, std::string_view checksum) const {
    for (const lock::OutputRecord* output : records(dest)) {
      const std::string* installed = output->state.installed_checksum();
      if (installed != nullptr && *installed == checksum) {
        return true;
      }
    }
    return false;
  }

  // Every recorded destination, each once, in byte order.
  std::vector<const types::DestPath*> recorded() const {
    std::vector<const types::DestPath*> out;
    out.reserve(m_dests.size());
    for (const Dest& dest : m_dests) {
      out.push_back(&m_outputs[dest.first]->dest_path);
    }
    return out;
  }

 private:
  // One destination's records: `count` of `m_outputs` from `first`, in lock
  // order.
  struct Dest {
    std::string_view dest;
    ItemKind kind;
    std::uint32_t first;
    std::uint32_t count;
  };

  const Dest* find(std::string_view dest) const {
    std::string buffer;
    const std::string_view key = lock::detail::slashed_dest(dest, buffer);
    auto found = std::lower_bound(m_dests.begin(), m_dests.end(), key,
                                  [](const Dest& entry, std::string_view wanted) { return entry.dest < wanted; });
    return found != m_dests.end() && found->dest == key ? &*found : nullptr;
  }

  std::span<const lock::OutputRecord* const> records(std::string_view dest) const {
    const Dest* found = find(dest);
    if (found == nullptr) {
      return {};
    }
    return std::span<const lock::OutputRecord* const>(m_outputs).subspan(found->first, found->count);
  }

  // Sorted by destination, in byte order.
  std::vector<Dest> m_dests;
  std::vector<const lock::OutputRecord*> m_outputs;
  // The '/'-written copies of destinations recorded with a '\'.
  std::deque<std::string> m_slashed;
};

// One output as it lands in the target of the pass.
struct OutputPlace {
  const AppliedAction* action = nullptr;
  std::string dest;  // the destination inside this target
  stdfs::path canonical;
  stdfs::path target;
};

// The copy into one target directory.
class TargetPass {
 public:
  TargetPass(const stdfs::path& project_root, const stdfs::path& canonical_root, std::string target,
             const TargetSyncContext& context, LoweringReport& report, SkillTrees& trees)
      : m_project_root(project_root),
        m_canonical_root(canonical_root),
        m_target(std::move(target)),
        m_root(project_root / m_target),
        m_context(context),
        m_report(report),
        m_trees(trees),
        m_claims(context.lock, m_target) {
    m_outcome.target = m_target;
    const ::kivo::target::HarnessAdapter* adapter =
        ::kivo::target::find_adapter(::kivo::target::all_adapters(), m_target);
    if (adapter != nullptr) {
      m_harness = adapter->harness_name();
      m_places_agents = adapter->item_destination(ItemKind::Agent, "__kivo_probe__").has_value();
    }
  }

  // False when the target root cannot be used; the outcome then says why.
  bool open() {
    if (std::optional<std::string> refusal = root_refusal()) {
      return fail(*refusal);
    }
    if (Result<void> made = platform::fs::create_dirs(m_root, "create directory"); !made) {
      return fail(error::generic_io(std::move(made).error()).message());
    }
    remove_debris();
    return true;
  }

  // Takes the trees of the copies of unchanged skills that this pass would
  // look at one by one, on `workers` threads: on a sync that changes little
  // that is most of a pass. Each is kept as the digest the memo compares.
  void look_ahead(std::span<const AppliedAction> actions, std::size_t workers) {
    if (m_context.projections == nullptr || !m_harness || workers < 2) {
      return;
    }
    // Kept as text: five passes at once hold one per copy, and a path
    // holds a list of its components besides.
    std::vector<std::pair<std::size_t, std::string>> copies;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const AppliedAction& action = actions[i];
      if (action.kind != ItemKind::Skill || action.action != AppliedActionKind::Skip) {
        continue;
      }
      auto dest_path = types::DestPath::create(action.dest_path);
      if (!dest_path) {
        continue;
      }
      auto checked = lock::check_recorded_path(m_project_root, m_target, *dest_path);
      if (checked) {
        copies.emplace_back(i, std::move(checked).value().native());
      }
    }
    // Fewer than this are looked at as quickly one after another: starting
    // the threads and waiting for the last of them costs what a few dozen
    // copies take.
    constexpr std::size_t k_fewest = 128;
    if (copies.size() < k_fewest) {
      return;
    }
    m_ahead.assign(actions.size(), std::nullopt);
    constexpr std::size_t k_chunk = 8;
    const std::size_t chunks = (copies.size() + k_chunk - 1) / k_chunk;
    run_on_workers(chunks, std::min(workers, chunks), [&](std::size_t chunk) {
      const std::size_t end = std::min(copies.size(), (chunk + 1) * k_chunk);
      for (std::size_t at = chunk * k_chunk; at < end; ++at) {
        Result<std::optional<hash::Digest>> digest = hash::tree_snapshot_digest(stdfs::path(copies[at].second));
        if (digest && *digest) {
          m_ahead[copies[at].first] = **digest;
        }
      }
    });
  }

  void handle(const AppliedAction& action, std::size_t index) {
    m_index = index;
    if (action.kind == ItemKind::BootstrapDoc) {
      return;
    }
    std::string dest = action.dest_path;
    if (action.kind == ItemKind::Hook) {
      std::optional<std::pair<std::string, std::string>> split = target::hook_dir(action.dest_path);
      if (!split || split->first != types::without_leading_dots(m_target)) {
        return;
      }
      dest = std::move(split->second);
    } else if (action.kind == ItemKind::Agent && !m_places_agents) {
      // A harness reads agents only as native files, which the native
      // agent stage writes, removes and reports.
      return;
    }
    if (action.action == AppliedActionKind::Remove) {
      remove_orphan(dest);
      return;
    }
    m_planned.insert(types::forward_slashes(dest));
    OutputPlace place{&action, dest, paths::join_forward_slash(m_canonical_root, action.dest_path), {}};
    if (!path_exists(place.canonical)) {
      return;
    }
    std::optional<stdfs::path> target_path = checked_path(dest, "copy");
    if (!target_path) {
      return;
    }
    place.target = std::move(*target_path);
    if (action.action == AppliedActionKind::Skip) {
      unchanged(place);
    } else {
      plain(place);
    }
  }

  // The outcome of a target whose root could not be used.
  TargetSyncOutcome take_failed() { return std::move(m_outcome); }

  TargetSyncOutcome finish() {
    if (m_context.stage_owned != nullptr) {
      if (auto owned = m_context.stage_owned->find(m_target); owned != m_context.stage_owned->end()) {
        for (const std::string& dest : owned->second) {
          m_planned.insert(types::forward_slashes(dest));
        }
      }
    }
    sweep_orphans();
    for (const std::string& line : m_outcome.errors) {
      push_target_error(m_report, m_target, line);
    }
    return std::move(m_outcome);
  }

 private:
  bool projects_skill(const OutputPlace& place) const {
    return place.action->kind == ItemKind::Skill && m_harness.has_value();
  }

  // A target root that resolves out of the project is never created or
  // written into.
  std::optional<std::string> root_refusal() const {
    stdfs::path resolved = paths::resolve_as_created(m_root);
    if (paths::lies_within(resolved, paths::resolve_as_created(m_project_root))) {
      return std::nullopt;
    }
    return fmt::format("target `{}` resolves to {} which is outside {}; harness targets must lie inside the project",
                       m_target, resolved.string(), m_project_root.string());
  }

  bool fail(const std::string& message) {
    diagnostic::push_warning(m_report.diagnostics, "target-sync-failed",
                             fmt::format("target `{}` sync failed: {}", m_target, message));
    m_outcome.errors.push_back(message);
    return false;
  }

  // What an interrupted write left where the harness reads: a temporary
  // `.claude/skills/.tmpAb12Cd/SKILL.md` would load as a skill.
  void remove_debris() {
    for (std::string_view folder : k_debris_folders) {
      stdfs::path dir = folder.empty() ? m_root : m_root / folder;
      // What goes are entries of `dir`.
      if (paths::find_escape(m_project_root, m_root, dir / "entry")) {
        continue;
      }
      if (Result<void> removed = recovery::remove_crash_debris_in(dir); !removed) {
        m_outcome.errors.push_back(fmt::format("failed to remove interrupted-write leftovers in {}: {}",
                                               folder.empty() ? std::string(".") : std::string(folder),
                                               removed.error().message()));
      }
    }
  }

  // The target path of `dest` once the lock's view of it is safe to touch;
  // none (with an error line) when it would lead out of the project.
  std::optional<stdfs::path> checked_path(std::string_view dest, std::string_view what) {
    auto dest_path = types::DestPath::create(dest);
    if (!dest_path) {
      m_outcome.errors.push_back(fmt::format("failed to {} {}: {}", what, dest, dest_path.error().message()));
      return std::nullopt;
    }
    auto checked = lock::check_recorded_path(m_project_root, m_target, *dest_path);
    if (!checked) {
      m_outcome.errors.push_back(checked.error().message());
      return std::nullopt;
    }
    return std::move(checked).value();
  }

  // The removal step of a remove action: only a copy the lock claims goes.
  void remove_orphan(const std::string& dest) {
    if (!m_claims.any(dest)) {
      return;
    }
    std::optional<stdfs::path> path = checked_path(dest, "remove");
    if (!path || !path_exists(*path) || kept_as_edited(dest, *path)) {
      return;
    }
    if (Result<void> removed = platform::fs::remove_path(*path); !removed) {
      m_outcome.errors.push_back(fmt::format("failed to remove {}: {}", dest, removed.error().message()));
      return;
    }
    m_outcome.removed_paths.push_back(dest);
    ++m_outcome.removed;
    changed(dest, m_claims.kind_of(dest), types::TargetFileChangeKind::Removed);
  }

  // A copy going away that the user edited stays, unless forced: the
  // lock forgets it, and the sweep passes it by.
  bool kept_as_edited(const std::string& dest, const stdfs::path& path) {
    if (m_context.force || !::kivo::target::holds_local_edits(path, m_claims.installed_checksums(dest))) {
      return false;
    }
    ::kivo::target::kept_edited_copy(m_target, dest, m_report.diagnostics);
    m_outcome.removed_paths.push_back(dest);
    m_kept.insert(types::forward_slashes(dest));
    return true;
  }

  void changed(std::string_view dest, ItemKind kind, types::TargetFileChangeKind change) {
    m_outcome.changes.push_back(types::TargetFileChange{m_target, types::forward_slashes(dest),
                                                        std::string(types::display_item_kind(kind)), change});
  }

  void written(const OutputPlace& place, bool existed) {
    changed(place.dest, place.action->kind,
            existed ? types::TargetFileChangeKind::Rewritten : types::TargetFileChangeKind::Created);
  }

  void sweep_orphans() {
    for (const types::DestPath* dest : m_claims.recorded()) {
      if (m_planned.contains(types::forward_slashes(dest->str())) ||
          m_kept.contains(types::forward_slashes(dest->str()))) {
        continue;
      }
      auto path = lock::check_recorded_path(m_project_root, m_target, *dest);
      if (!path) {
        m_outcome.errors.push_back(path.error().message());
        continue;
      }
      if (!path_exists(*path)) {
        m_outcome.removed_paths.push_back(dest->str());
        continue;
      }
      std::error_code ec;
      if (platform::fs::lstat_entry(*path, ec).kind == platform::fs::EntryKind::link ||
          kept_as_edited(dest->str(), *path)) {
        continue;
      }
      if (Result<void> removed = platform::fs::remove_path(*path); !removed) {
        m_outcome.errors.push_back(
            fmt::format("failed to remove orphan {}: {}", dest->str(), removed.error().message()));
        continue;
      }
      m_outcome.removed_paths.push_back(dest->str());
      ++m_outcome.removed;
      changed(dest->str(), m_claims.kind_of(dest->str()), types::TargetFileChangeKind::Removed);
    }
  }

  // Whether the unclaimed content at the target path is exactly what this
  // pass would write there: a sync killed before its lock was written left it.
  bool holds_what_would_be_written(const OutputPlace& place) {
    if (projects_skill(place)) {
      LoweringReport quiet;
      quiet.verbosity = 0;
      Result<compiler::variants::CompiledSkill> compiled =
          compiler::variants::compile_skill(place.canonical, *m_harness, quiet, place.action->name, m_trees);
      if (!compiled) {
        return false;
      }
      Result<std::optional<hash::PathTree>> snapshot = hash::tree_snapshot(place.target);
      return snapshot && *snapshot && **snapshot == compiled->entries;
    }
    std::error_code ec;
    if (platform::fs::stat_entry(place.canonical, ec).kind == platform::fs::EntryKind::directory) {
      Result<bool> same = hash::same_tree(place.canonical, place.target);
      return same && *same;
    }
    Result<bool> same = platform::fs::same_content(place.canonical, place.target);
    return same && *same;
  }

  // The claim check: whether the pass may write at the target path.
  bool adopt_unmanaged(const OutputPlace& place) {
    // The claim first: it needs no look at the disk.
    if (m_claims.installed(place.dest) || !path_exists(place.target)) {
      return true;
    }
    if (holds_what_would_be_written(place)) {
      return true;
    }
    if (m_context.force) {
      unmanaged_adopted_diagnostic(m_target, place.dest, m_report.diagnostics);
      return true;
    }
    unmanaged_collision(m_target, place.dest, advice(), m_report.diagnostics);
    return false;
  }

  CollisionAdvice advice() const { return m_context.link_hint ? CollisionAdvice::Link : CollisionAdvice::Sync; }

  void plain(const OutputPlace& place) {
    if (!adopt_unmanaged(place)) {
      return;
    }
    warn_if_edited(place);
    materialize(place);
  }

  // A claimed copy the user edited meets new content as an edit in the
  // store meets an update: overwritten, with a word.
  void warn_if_edited(const OutputPlace& place) {
    if (m_context.force || !m_claims.installed(place.dest) ||
        !::kivo::target::holds_local_edits(place.target, m_claims.installed_checksums(place.dest)) ||
        holds_what_would_be_written(place)) {
      return;
    }
    diagnostic::push_warning(m_report.diagnostics, "conflict-overwrite",
                             fmt::format("target `{}` item `{}` has local modifications \u2014 overwriting with the "
                                         "copy from `.kivo`",
                                         m_target, place.dest));
  }

  // `target_checksum`, when given, is the checksum of the target path as it
  // stands: a copy that changes nothing is recorded with it, not hashed again.
  void materialize(const OutputPlace& place, const std::string* target_checksum = nullptr) {
    const bool existed = path_exists(place.target);
    Result<bool> changed =
        projects_skill(place) ? stage_projection(place) : materialize_output(place.canonical, place.target, m_noted);
    if (!changed) {
      m_outcome.errors.push_back(fmt::format("failed to copy {}: {}", place.dest, changed.error().message()));
      return;
    }
    if (!*changed && target_checksum != nullptr) {
      m_outcome.outputs.push_back(types::TargetOutput{place.dest, *target_checksum});
    } else {
      output_checksum(m_outcome.outputs, place.target, place.dest, place.action->kind);
    }
    // Nothing later in the run hashes this copy again.
    m_noted.forget();
    if (*changed) {
      ++m_outcome.synced;
      written(place, existed);
      platform::crash_point("target-output-written");
    }
  }

  // An unchanged action: the target copy may hold the user's edits since
  // the last sync, so it is rewritten only when that is ruled out or forced.
  void unchanged(const OutputPlace& place) {
    const bool existed = path_exists(place.target);
    if (!existed) {
      write_unchanged(place, existed);
      return;
    }
    const ItemKind kind = place.action->kind;
    if (m_claims.any(place.dest)) {
      if (projects_skill(place)) {
        if (adopt_unmanaged(place)) {
          write_unchanged(place, existed);
        }
        return;
      }
      Result<std::string> checksum = hash::hash_path(place.target, kind);
      bool matches =
          checksum && ((place.action->installed_checksum && *checksum == *place.action->installed_checksum) ||
                       m_claims.installed_with(place.dest, *checksum));
      if (matches || m_context.force) {
        if (adopt_unmanaged(place)) {
          materialize(place, checksum ? &*checksum : nullptr);
        }
        return;
      }
      report_divergence(place, checksum);
      return;
    }
    if (projects_skill(place) || m_context.force || holds_what_would_be_written(place)) {
      if (adopt_unmanaged(place)) {
        write_unchanged(place, existed);
      }
      return;
    }
    report_collision(place);
  }

  // Unclaimed content in the way stays as it is.
  void report_collision(const OutputPlace& place) {
    if (!m_harness) {
      unmanaged_collision(m_target, place.dest, advice(), m_report.diagnostics);
    }
  }

  // Never overwrites a claimed copy whose `checksum` matches no record:
  // says why it stays as it is.
  void report_divergence(const OutputPlace& place, const Result<std::string>& checksum) {
    if (m_harness) {
      return;
    }
    if (!m_claims.installed(place.dest)) {
      unmanaged_collision(m_target, place.dest, advice(), m_report.diagnostics);
      return;
    }
    if (!place.action->installed_checksum) {
      return;
    }
    if (!checksum) {
      m_outcome.errors.push_back(
          fmt::format("failed to verify {} checksum: {}", place.dest, checksum.error().message()));
      return;
    }
    if (*checksum == *place.action->installed_checksum) {
      return;
    }
    diagnostic::push_warning(
        m_report.diagnostics, "target-divergent",
        fmt::format("target `{}` item `{}` diverged from `.kivo` (preserved local content; run `{}` or `{}` to reset)",
                    m_target, place.dest, config::command_hint("kivo sync --force"),
                    config::command_hint("kivo repair")));
  }

  // The skill compiled for the harness and staged at the target path; true
  // when that changed it.
  Result<bool> stage_projection(const OutputPlace& place) {
    const std::optional<hash::Digest> key = projection_key(place);
    const std::size_t findings = finding_count();
    (void)compiler::variants::scan_variants(place.canonical, place.action->name, m_report);
    KIVO_TRY(compiler::variants::CompiledSkill compiled,
             compiler::variants::compile_skill(place.canonical, *m_harness, m_report, place.action->name, m_trees));
    remember(key, compiled, findings);
    return compiler::variants::write_staged_skill(place.canonical, place.target, &compiled, m_noted.watch());
  }

  std::size_t finding_count() const { return m_report.diagnostics.size() + m_report.halvoran_only.size(); }

  // The key under which the memo keeps what compiling the skill at `place`
  // for this harness gives; none without a memo, or when the skill's tree
  // cannot be told by a digest.
  std::optional<hash::Digest> projection_key(const OutputPlace& place) {
    if (m_context.projections == nullptr) {
      return std::nullopt;
    }
    std::optional<hash::Digest> inputs = m_trees.input_digest(place.canonical);
    if (!inputs) {
      return std::nullopt;
    }
    Result<hash::Digest> key = m_context.projections->key(*m_harness, place.action->dest_path, *inputs);
    return key ? std::optional<hash::Digest>(*key) : std::nullopt;
  }

  // Keeps what the compile gave, unless it gave a finding since
  // `findings_before`: such a compile is made again each time, so that its
  // findings are given each time. A quiet report would hide findings.
  void remember(const std::optional<hash::Digest>& key, const compiler::variants::CompiledSkill& compiled,
                std::size_t findings_before) {
    if (!key || m_report.verbosity == 0 || finding_count() != findings_before) {
      return;
    }
    Result<hash::Digest> files = hash::path_tree_digest(compiled.entries);
    if (files) {
      m_context.projections->remember(*key, SkillProjections::Compiled{compiled.digest, *files});
    }
  }

  // The checksum of the copy at the target path when the memo shows it to
  // be what compiling the skill would give: the skill's tree is the one the
  // memo compiled, the lock records the compiled checksum for this copy, and
  // the copy holds the compiled tree. `snapshot` is left with the copy's
  // tree when it was taken.
  std::optional<std::string> memo_checksum(const OutputPlace& place, const std::optional<hash::Digest>& key,
                                           std::optional<Result<std::optional<hash::PathTree>>>& snapshot) {
    if (!key) {
      return std::nullopt;
    }
    std::optional<SkillProjections::Compiled> known = m_context.projections->find(*key);
    if (!known || !m_claims.installed_with(place.dest, known->checksum)) {
      return std::nullopt;
    }
    if (const hash::Digest* ahead = looked_ahead()) {
      // A copy that differs is looked at again below, as it stands now.
      if (*ahead != known->files) {
        return std::nullopt;
      }
      return std::move(known->checksum);
    }
    snapshot = hash::tree_snapshot(place.target);
    if (!*snapshot || !**snapshot) {
      return std::nullopt;
    }
    Result<hash::Digest> files = hash::path_tree_digest(***snapshot);
    if (!files || *files != known->files) {
      return std::nullopt;
    }
    return std::move(known->checksum);
  }

  // The digest of the copy of the action being handled, taken ahead, while
  // it still stands for the copy: once this pass has written or removed
  // anything (or failed to), a copy taken before may have changed, and none
  // is. Null when none was taken.
  const hash::Digest* looked_ahead() const {
    if (m_ahead.empty() || m_outcome.synced != 0 || m_outcome.removed != 0 || !m_outcome.errors.empty() ||
        !m_ahead[m_index]) {
      return nullptr;
    }
    return &*m_ahead[m_index];
  }

  void write_unchanged(const OutputPlace& place, bool existed) {
    if (projects_skill(place)) {
      project_skill(place, existed);
      return;
    }
    materialize(place);
  }

  // An unchanged skill compiled afresh for the harness; a projection that
  // no longer matches it is repaired.
  void project_skill(const OutputPlace& place, bool existed) {
    const std::string& name = place.action->name;
    const std::optional<hash::Digest> key = projection_key(place);
    std::optional<Result<std::optional<hash::PathTree>>> snapshot;
    // Compiling again would give what the copy holds, findings none.
    if (std::optional<std::string> checksum = memo_checksum(place, key, snapshot)) {
      m_outcome.outputs.push_back(types::TargetOutput{place.dest, std::move(*checksum)});
      return;
    }
    const std::size_t findings = finding_count();
    (void)compiler::variants::scan_variants(place.canonical, name, m_report);
    Result<compiler::variants::CompiledSkill> compiled =
        compiler::variants::compile_skill(place.canonical, *m_harness, m_report, name, m_trees);
    if (!compiled) {
      m_outcome.errors.push_back(fmt::format("failed to prepare {}: {}", place.dest, compiled.error().message()));
      return;
    }
    remember(key, *compiled, findings);
    // The compiled digest hashes the staged files as a directory checksum
    // does, so it is the checksum of the folder as written.
    if (!snapshot) {
      snapshot = hash::tree_snapshot(place.target);
    }
    if (*snapshot && **snapshot && ***snapshot == compiled->entries) {
      m_outcome.outputs.push_back(types::TargetOutput{place.dest, compiled->digest});
      return;
    }
    Result<bool> changed = compiler::variants::write_staged_skill(place.canonical, place.target, &*compiled);
    if (!changed) {
      m_outcome.errors.push_back(fmt::format("failed to copy {}: {}", place.dest, changed.error().message()));
      return;
    }
    if (*changed) {
      ++m_outcome.synced;
      written(place, existed);
      platform::crash_point("target-output-written");
    }
    m_outcome.outputs.push_back(types::TargetOutput{place.dest, compiled->digest});
    if (existed) {
      diagnostic::push_warning(
          m_report.diagnostics, "target-native-projection-repaired",
          fmt::format("repaired diverged native projection: {}/{}/SKILL.md", m_target, place.dest));
    }
  }

  const stdfs::path& m_project_root;
  const stdfs::path& m_canonical_root;
  std::string m_target;
  stdfs::path m_root;
  const TargetSyncContext& m_context;
  LoweringReport& m_report;
  SkillTrees& m_trees;
  TargetClaims m_claims;
  std::optional<std::string_view> m_harness;
  bool m_places_agents = true;
  std::set<std::string> m_planned;
  // Destinations kept as the user edited them; their records are dropped.
  std::set<std::string> m_kept;
  // What this pass copies, so that the checksums of its copies are taken
  // without reading them back.
  hash::NotedCopies m_noted;
  TargetSyncOutcome m_outcome;
  // By action index: the digests `look_ahead` took, none where it took none.
  std::vector<std::optional<hash::Digest>> m_ahead;
  std::size_t m_index = 0;  // of the action being handled
};

// One target's pass from start to end, its findings in `report`.
TargetSyncOutcome run_pass(const stdfs::path& project_root, const stdfs::path& canonical_root, const std::string& target,
                           std::span<const AppliedAction> actions, const TargetSyncContext& context,
                           LoweringReport& report, SkillTrees& trees, std::size_t workers) {
  TargetPass pass(project_root, canonical_root, target, context, report, trees);
  if (!pass.open()) {
    return pass.take_failed();
  }
  pass.look_ahead(actions, workers);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    pass.handle(actions[i], i);
  }
  return pass.finish();
}

// Whether a pass into one of the two folders (resolved as writing there
// would resolve them) can write, remove or read what a pass into the other
// touches: one lies within the other.
bool overlap(const stdfs::path& a, const stdfs::path& b) { return paths::lies_within(a, b) || paths::lies_within(b, a); }

// The targets in groups whose passes touch nothing of another group's, each
// group in target order, the groups by their first target. A pass writes
// only below its own root, resolved (every write is checked against it), and
// reads the store: targets whose roots nest go in one group, and a target
// nesting with the store puts every target in one.
std::vector<std::vector<std::size_t>> independent_groups(const stdfs::path& project_root,
                                                         const stdfs::path& canonical_root,
                                                         std::span<const std::string> targets) {
  const stdfs::path store = paths::resolve_as_created(canonical_root);
  std::vector<stdfs::path> roots;
  roots.reserve(targets.size());
  for (const std::string& target : targets) {
    roots.push_back(paths::resolve_as_created(project_root / target));
    if (overlap(roots.back(), store)) {
      std::vector<std::size_t> all(targets.size());
      for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
      }
      return {std::move(all)};
    }
  }
  // The group of each target, merged as overlaps are found.
  std::vector<std::size_t> group_of(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    group_of[i] = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (group_of[j] != group_of[i] && overlap(roots[i], roots[j])) {
        const std::size_t merged = std::min(group_of[i], group_of[j]);
        const std::size_t gone = std::max(group_of[i], group_of[j]);
        for (std::size_t k = 0; k <= i; ++k) {
          if (group_of[k] == gone) {
            group_of[k] = merged;
          }
        }
      }
    }
  }
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::size_t, std::size_t> position;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto [at, added] = position.try_emplace(group_of[i], groups.size());
    if (added) {
      groups.emplace_back();
    }
    groups[at->second].push_back(i);
  }
  return groups;
}

// How many threads run the groups: one per core, one per group at most.
// "KIVO_TARGET_WORKERS" sets the count in place of the cores.
std::size_t worker_count(std::size_t groups) {
  return platform::process::thread_count(groups, "KIVO_TARGET_WORKERS");
}

// How many threads the passes look ahead on in all: one per core, at most
// 16, the work being system calls. "KIVO_TARGET_WORKERS" sets it too.
std::size_t look_ahead_count() {
  constexpr std::size_t k_most = 16;
  return platform::process::thread_count(k_most, "KIVO_TARGET_WORKERS");
}

}  // namespace

std::vector<TargetSyncOutcome> sync_targets(const stdfs::path& project_root, const stdfs::path& canonical_root,
                                            std::span<const std::string> targets,
                                            std::span<const AppliedAction> actions, const TargetSyncContext& context,
                                            LoweringReport& report) {
  // Each pass reports into its own findings, merged in target order: the
  // order of a run one target after another, however the passes ran.
  std::vector<TargetSyncOutcome> outcomes(targets.size());
  std::vector<LoweringReport> findings(targets.size());
  SkillTrees trees;
  if (context.store_tree_digests != nullptr) {
    for (const auto& [skill_dir, digest] : *context.store_tree_digests) {
      trees.seed_input_digest(skill_dir, digest);
    }
  }
  const std::vector<std::vector<std::size_t>> groups = independent_groups(project_root, canonical_root, targets);
  const std::size_t workers = worker_count(groups.size());
  // Each group's pass looks ahead on its share of the cores.
  const std::size_t share = (look_ahead_count() + workers - 1) / workers;
  run_on_workers(groups.size(), workers, [&](std::size_t group) {
    for (std::size_t i : groups[group]) {
      findings[i].verbosity = report.verbosity;
      outcomes[i] = run_pass(project_root, canonical_root, targets[i], actions, context, findings[i], trees, share);
    }
  });
  for (LoweringReport& found : findings) {
    diagnostic::extend(report.diagnostics, std::move(found.diagnostics));
    report.halvoran_only.insert(report.halvoran_only.end(), std::make_move_iterator(found.halvoran_only.begin()),
                                std::make_move_iterator(found.halvoran_only.end()));
  }
  return outcomes;
}

void add_target_error(std::vector<TargetSyncOutcome>& outcomes, std::string_view target, std::string message,
                      LoweringReport& report) {
  push_target_error(report, target, message);
  auto outcome = std::find_if(outcomes.begin(), outcomes.end(),
                              [&](const TargetSyncOutcome& candidate) { return candidate.target == target; });
  if (outcome != outcomes.end()) {
    outcome->errors.push_back(std::move(message));
  }
}

std::vector<AppliedAction> actions_for_emission(std::span<const AppliedAction> applied,
                                                const config::NativeEmissionPlan& emission) {
  std::vector<AppliedAction> out;
  out.reserve(applied.size());
  for (const AppliedAction& action : applied) {
    if (action.kind != ItemKind::Agent) {
      out.push_back(action);
    } else if (std::holds_alternative<config::NativeEmissionPlan::Full>(emission.value)) {
      out.push_back(action);
    } else if (std::holds_alternative<config::NativeEmissionPlan::Off>(emission.value)) {
      out.push_back(action);
      out.back().action = AppliedActionKind::Remove;
    }
  }
  return out;
}

std::map<std::string, std::set<std::string>> stage_owned_outputs(const lock::LockFile& lock,
                                                                 std::span<const std::string> targets) {
  std::map<std::string, std::set<std::string>> owned;
  for (auto& [root, dests] : compiler::config_entries::hook_output_paths(lock)) {
    if (std::find(targets.begin(), targets.end(), root) != targets.end()) {
      owned[root].insert(dests.begin(), dests.end());
    }
  }
  for (auto& [root, dests] : lock::recorded_native_agent_files(lock, targets)) {
    owned[root].insert(dests.begin(), dests.end());
  }
  return owned;
}

std::vector<TargetSyncOutcome> apply_targets(const stdfs::path& project_root, const config::EffectiveConfig& effective,
                                             std::span<const AppliedAction> applied, const lock::LockFile& loaded_lock,
                                             const SyncOptions& options, const config::NativeEmissionPlan& emission,
                                             const std::map<stdfs::path, hash::Digest>& store_tree_digests,
                                             LoweringReport& report) {
  if (options.diff) {
    return {};
  }
  const std::vector<std::string> targets = config::effective_targets(effective.settings);
  const std::vector<AppliedAction> actions = actions_for_emission(applied, emission);

  const std::map<std::string, std::set<std::string>> stage_owned = stage_owned_outputs(loaded_lock, targets);
  const paths::StoreLayout layout(project_root);
  SkillProjections projections = SkillProjections::load(layout.skill_projections());
  TargetSyncContext context{stage_owned.empty() ? nullptr : &stage_owned, loaded_lock, options.force, false,
                            &projections, &store_tree_digests};
  std::vector<TargetSyncOutcome> outcomes = sync_targets(project_root, layout.root(), targets, actions, context, report);
  // A cache: a failed save only costs the next sync its compiles.
  std::ignore = projections.save();
  return outcomes;
}

}  // namespace kivo::sync
