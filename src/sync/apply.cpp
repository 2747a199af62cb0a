/*
 * Carries a sync plan's actions out on the canonical store, or in a dry run just records what they
 * would do. The refusals run first, while nothing is changed yet; then crash debris is cleared,
 * the manifest saved, the journal begun and each action applied in plan order, with the store's
 * writes flushed at the end. The moved-in plan carries the manifest rollback through these steps,
 * so their order decides what a failure or a kill at a given point leaves behind.
 */
#include "sync/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>
#include <utility>

#include "fs/dir_copy.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "hash/stat_index.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/crash_point.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/flush_batch.hpp"
#include "platform/fs/remove.hpp"
#include "sync/recovery/debris.hpp"
#include "sync/recovery/journal.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/save_configs.hpp"

namespace kivo::sync {
namespace {

// The plain I/O error whose text is one of the apply's own refusals.
AppError apply_failure(std::string message) {
  AppError::Io failure{"I/O operation", "<unknown>", std::make_error_code(std::errc::io_error)};
  failure.detail = std::move(message);
  return failure;
}


// Skips and kept local edits give false, so a link above an output that stays untouched does not
// stop the sync.
bool writes_or_removes(const SyncAction& action) {
  return std::holds_alternative<SyncAction::Install>(action.value) ||
         std::holds_alternative<SyncAction::Overwrite>(action.value) ||
         std::holds_alternative<SyncAction::Remove>(action.value);
}

// What is removed for a recorded output: a bootstrap document stored at
// "bootstrap/{name}/BOOTSTRAP.md" goes with its folder.
std::filesystem::path removal_target(const std::filesystem::path& canonical_root, const OrphanRecord& record) {
  std::filesystem::path target = paths::join_forward_slash(canonical_root, record.dest.str());
  const std::string& dest = record.dest.str();
  // "bootstrap/x/BOOTSTRAP.md" has two slashes and goes as the folder "bootstrap/x".
  // "bootstrap/BOOTSTRAP.md" has one, and its parent would be the folder shared with other
  // documents, so just the file goes.
  if (record.kind == types::ItemKind::BootstrapDoc && std::count(dest.begin(), dest.end(), '/') >= 2) {
    return target.parent_path();
  }
  return target;
}

// The refusals that come before any write, in a dry run too.
Result<void> check_destinations(const std::filesystem::path& project_root, std::span<const SyncAction> actions) {
  // Covers every action, skips and kept edits included, and finishes before the first link check.
  for (const SyncAction& action : actions) {
    KIVO_TRY_VOID(recovery::check_reserved_destination(action_dest(action), action_kind(action)));
  }
  std::filesystem::path canonical_root = paths::StoreLayout(project_root).root();
  for (const SyncAction& action : actions) {
    if (!writes_or_removes(action)) {
      continue;
    }
    std::filesystem::path target = paths::join_forward_slash(canonical_root, action_dest(action).str());
    if (const auto* removal = std::get_if<SyncAction::Remove>(&action.value)) {
      target = removal_target(canonical_root, removal->record);
    } else if (action_kind(action) == types::ItemKind::BootstrapDoc) {
      // An install swaps the whole folder in, so the check has to start above it: for
      // "bootstrap/x/BOOTSTRAP.md" the path checked is "bootstrap", the same one a removal of that
      // folder checks.
      target = target.parent_path();
    }
    KIVO_TRY_VOID(recovery::refuse_symlink(project_root, target.parent_path()));
  }
  return {};
}

Result<std::string> install_file(const PlannedItem& item, const std::filesystem::path& target) {
  std::string bytes;
  // Content held in memory wins over the staged file, which is then not read at all.
  if (item.content) {
    bytes = *item.content;
  } else {
    Result<std::string> read = platform::fs::read_regular_file(item.staged_path);
    if (!read) {
      return error::generic_io(std::move(read).error());
    }
    bytes = std::move(read).value();
  }
  KIVO_TRY_VOID(fs::atomic_write(target, bytes));
  platform::crash_point("file-written");
  KIVO_TRY(std::string expected, hash::sha256_hex(bytes));
  // Read again from disk rather than reusing `bytes`, so that the checksum returned, and later
  // recorded, is one the installed file was seen to have.
  Result<std::string> back = platform::fs::read_regular_file(target);
  if (!back) {
    return error::generic_io(std::move(back).error());
  }
  KIVO_TRY(std::string actual, hash::sha256_hex(*back));
  if (actual != expected) {
    return apply_failure(fmt::format("post-write verification failed for {}: expected {}, got {}", target.string(),
                                     expected, actual));
  }
  return expected;
}

// The checksum of the copy as it stands: its files read again only when
// they are no longer what the copy wrote.
Result<std::string> install_dir(const std::filesystem::path& staged, const std::filesystem::path& target,
                                std::span<const std::string_view> excluded) {
  // Handed to the copy as its watcher and kept alive until the hash below is taken, so the notes
  // made while copying are there for it.
  hash::NotedCopies noted(hash::StatIndex::WrittenBy::store);
  KIVO_TRY_VOID(fs::replace_dir_atomic(staged, target, excluded, noted.watch()));
  // Taken from the target, not the staged folder: names in `excluded` were left out of the copy,
  // so the two trees may differ.
  return hash::hash_dir(target, {});
}

// Builds the record from the plan alone, without looking at the disk. Installs and overwrites get
// no installed checksum here; `apply_actions` fills it in after the write, and in a dry run it
// stays absent.
AppliedAction record_of(const SyncAction& action) {
  return std::visit(
      [](const auto& variant) -> AppliedAction {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, SyncAction::Install> || std::is_same_v<V, SyncAction::Overwrite>) {
          const PlannedItem& item = variant.item;
          return AppliedAction{item.name,
                               item.kind,
                               item.dest.str(),
                               item.source,
                               item.source_checksum,
                               std::nullopt,
                               std::is_same_v<V, SyncAction::Install> ? AppliedActionKind::Install
                                                                      : AppliedActionKind::Overwrite};
        } else if constexpr (std::is_same_v<V, SyncAction::Skip>) {
          // An empty checksum is recorded as absent, so a reader of the record need not tell an
          // empty text from a missing one.
          std::optional<std::string> installed;
          if (!variant.installed_checksum.empty()) {
            installed = variant.installed_checksum;
          }
          return AppliedAction{variant.name,   variant.kind, variant.dest.str(), variant.source,
                               std::nullopt,   installed,    AppliedActionKind::Skip};
        } else if constexpr (std::is_same_v<V, SyncAction::Remove>) {
          const OrphanRecord& record = variant.record;
          // The orphan record carries no item name, so it is derived from the destination and the
          // kind.
          return AppliedAction{paths::item_name_from_dest(record.dest.str(), record.kind),
                               record.kind,
                               record.dest.str(),
                               record.source,
                               std::nullopt,
                               std::nullopt,
                               AppliedActionKind::Remove};
        } else {
          // Reached by elimination: a new action variant with these same fields would compile and
          // be reported as kept local, so give it a branch of its own.
          return AppliedAction{variant.name, variant.kind,  variant.dest.str(),         variant.source,
                               std::nullopt, std::nullopt, AppliedActionKind::KeepLocal};
        }
      },
      action.value);
}

}  // namespace

Result<std::string> install_item(const PlannedItem& item, const std::filesystem::path& target) {
  switch (item.kind) {
    case types::ItemKind::Agent:
    case types::ItemKind::McpServer:
      return install_file(item, target);
    case types::ItemKind::Skill:
    case types::ItemKind::Hook:
      // The protected names are left out just for items planned with this flag; other skills and
      // hooks are copied whole.
      if (item.exclude_reserved) {
        return install_dir(item.staged_path, target, fs::k_protected_project_names);
      }
      return install_dir(item.staged_path, target, {});
    case types::ItemKind::BootstrapDoc: {
      std::filesystem::path unit = target.parent_path();
      // The folder is replaced as a whole, so there must be one distinct from the target: a bare
      // "BOOTSTRAP.md" has an empty parent, and a root path is its own parent.
      if (unit.empty() || unit == target) {
        return apply_failure(fmt::format("bootstrap destination has no parent directory: {}", target.string()));
      }
      return install_dir(item.staged_path, unit, {});
    }
  }
  // The switch has no default, so a compiler can warn about a kind added without a case; this
  // return serves values outside the enumerators.
  return AppError::Internal{"unknown item kind"};
}

Result<std::vector<AppliedAction>> apply_actions(const std::filesystem::path& canonical_root,
                                                 std::span<const SyncAction> actions, const SyncOptions& options) {
  std::vector<AppliedAction> applied;
  applied.reserve(actions.size());
  for (const SyncAction& action : actions) {
    // Made before the write, but added to the result after it, so a failed action never counts as
    // applied. On failure the earlier records are dropped too, though their changes stay on disk.
    AppliedAction record = record_of(action);
    if (!options.diff) {
      if (const auto* install = std::get_if<SyncAction::Install>(&action.value)) {
        KIVO_TRY(record.installed_checksum,
                 install_item(install->item, paths::join_forward_slash(canonical_root, install->item.dest.str())));
      } else if (const auto* overwrite = std::get_if<SyncAction::Overwrite>(&action.value)) {
        KIVO_TRY(record.installed_checksum,
                 install_item(overwrite->item, paths::join_forward_slash(canonical_root, overwrite->item.dest.str())));
      } else if (const auto* removal = std::get_if<SyncAction::Remove>(&action.value)) {
        std::filesystem::path target = removal_target(canonical_root, removal->record);
        std::error_code ec;
        platform::fs::EntryStat entry = platform::fs::lstat_entry(target, ec);
        // An output already gone needs no removal and is still recorded as removed, so repeating a
        // removal that an earlier run completed succeeds.
        if (!ec && entry.kind != platform::fs::EntryKind::missing) {
          KIVO_TRY_VOID(platform::fs::remove_path(target));
        }
      }
      platform::crash_point("action-applied");
    }
    applied.push_back(std::move(record));
  }
  return applied;
}

Result<CanonicalApplied> apply_canonical(const std::filesystem::path& project_root, SyncPlan&& plan,
                                         const SyncRequest& request, Diagnostics& diagnostics) {
  // Taken over so that a failure releases the plan, and with it the sync lock.
  SyncPlan state = std::move(plan);
  std::filesystem::path canonical_root = paths::StoreLayout(project_root).root();
  // Must come before the debris removal, the first step that changes the disk, so that a refused
  // plan leaves the project as it was.
  KIVO_TRY_VOID(check_destinations(project_root, state.actions));
  bool dry_run = request.options.diff;
  if (!dry_run) {
    KIVO_TRY_VOID(recovery::remove_crash_debris(project_root, state.actions));
  }
  // Called in a dry run as well, with the request passed along to tell the two apart.
  KIVO_TRY(std::optional<config::ReplacedManifest> replaced,
           save_configs(project_root, state.prepared, request, diagnostics));
  // Armed before the next step that can fail: from here an early return destroys `state` and with
  // it the rollback.
  state.prepared.manifest_rollback.arm(std::move(replaced));
  platform::crash_point("manifest-saved");
  if (!dry_run) {
    // Written before the first action touches the store, so a run killed halfway through the
    // actions leaves a journal behind.
    KIVO_TRY_VOID(recovery::begin(project_root, state.actions, state.prepared.graph, state.prepared.lock));
    platform::crash_point("journal-written");
  }
  // The store's writes are flushed together, before the targets copy from it.
  std::optional<platform::fs::FlushBatch> batch;
  // Opened before the first store write. Being declared after `state`, it is also destroyed before
  // it on an early return, while the sync lock is still held.
  if (!dry_run) {
    batch.emplace(project_root);
  }
  KIVO_TRY(std::vector<AppliedAction> applied, apply_actions(canonical_root, state.actions, request.options));
  if (batch) {
    KIVO_TRY_VOID(batch->flush());
  }
  // The plan moves on to the caller with its rollback still armed and the sync lock still held, as
  // later stages of the sync can yet fail.
  return CanonicalApplied{std::move(state), std::move(applied)};
}

}  // namespace kivo::sync
