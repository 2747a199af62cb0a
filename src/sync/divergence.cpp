#include "sync/divergence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "error/command_hint.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "hash/tree_snapshot.hpp"
#include "lock/output_index.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "platform/process/threads.hpp"
#include "sync/workers.hpp"

namespace kivo::sync {

namespace {

// What the lock records for an output that is installed exactly as planned.
Result<std::string> expected_installed_checksum(const PlannedItem& item) {
  if (!item.content) {
    return item.source_checksum;
  }
  return hash::sha256_hex(*item.content);
}

// Where the output's checksum is taken: a bootstrap document through the
// directory that holds it.
std::filesystem::path disk_path_of(const std::filesystem::path& canonical_root, const types::DestPath& dest,
                                   types::ItemKind kind) {
  std::filesystem::path path = paths::join_forward_slash(canonical_root, dest.str());
  if (kind == types::ItemKind::BootstrapDoc) {
    return path.parent_path();
  }
  return path;
}

// The name in an item key, "{display kind}/{name}".
std::string name_in_key(std::string_view key) {
  std::size_t slash = key.find('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

void warn_divergent(Diagnostics& diagnostics, const types::DestPath& dest) {
  push_warning(diagnostics, "disk-lock-divergent",
               fmt::format("{} diverged from kivo.lock checksum; preserving local content (run `{}` or `{}` to reset)",
                           dest.str(), config::command_hint("kivo sync --force"), config::command_hint("kivo repair")));
}

// The checksum of what stands at `path`; none when its metadata cannot be
// read, which counts as absent.
Result<std::optional<std::string>> disk_checksum(const std::filesystem::path& path, types::ItemKind kind) {
  std::error_code error;
  platform::fs::EntryStat stat = platform::fs::lstat_entry(path, error);
  if (error || stat.kind == platform::fs::EntryKind::missing) {
    return std::optional<std::string>();
  }
  KIVO_TRY(std::string checksum, hash::hash_path(path, kind));
  return std::optional<std::string>(std::move(checksum));
}

// What stands at an output's place: its checksum (none when absent) and,
// for a skill, the digest of its whole tree as compiling it reads it.
struct OnDisk {
  std::optional<std::string> checksum;
  std::optional<hash::Digest> tree_digest;
};

// One walk of a skill gives both; a tree that has no snapshot (a link in
// it, an odd entry) is hashed as before, failing as that walk fails.
Result<OnDisk> on_disk_of(const std::filesystem::path& path, types::ItemKind kind) {
  if (kind == types::ItemKind::Skill) {
    Result<std::optional<hash::PathTree>> snapshot = hash::tree_snapshot(path);
    if (snapshot && *snapshot) {
      if (Result<std::string> checksum = hash::hash_entries(**snapshot)) {
        Result<hash::Digest> digest = hash::path_tree_digest(**snapshot);
        return OnDisk{std::move(checksum).value(), digest ? std::optional<hash::Digest>(*digest) : std::nullopt};
      }
    }
  }
  KIVO_TRY(std::optional<std::string> checksum, disk_checksum(path, kind));
  return OnDisk{std::move(checksum), std::nullopt};
}

struct DiskPlace {
  std::filesystem::path path;
  types::ItemKind kind;
};

// `on_disk_of` every place, taken side by side on a large store: its stat
// calls are most of the time of a sync that changes nothing.
std::vector<std::optional<Result<OnDisk>>> disk_checksums(const std::vector<DiskPlace>& places) {
  constexpr std::size_t k_places_per_group = 16;
  constexpr std::size_t k_fewest_for_workers = 512;
  std::vector<std::optional<Result<OnDisk>>> checksums(places.size());
  const std::size_t groups = (places.size() + k_places_per_group - 1) / k_places_per_group;
  const std::size_t workers = places.size() < k_fewest_for_workers ? 1 : platform::process::thread_count(groups);
  run_on_workers(groups, workers, [&](std::size_t group) {
    const std::size_t end = std::min(places.size(), (group + 1) * k_places_per_group);
    for (std::size_t i = group * k_places_per_group; i < end; ++i) {
      checksums[i].emplace(on_disk_of(places[i].path, places[i].kind));
    }
  });
  return checksums;
}

DiskLockStatus classify(PlannedItem item, lock::OutputOwner owner, const std::string& expected,
                        const std::optional<std::string>& on_disk, bool force) {
  // An accepted edit is recorded as installed beside what upstream gave:
  // upstream changed only when what it gives now differs from that.
  const std::string& upstream = owner.upstream_checksum.value_or(owner.installed_checksum);
  bool upstream_changed = item.source_checksum != owner.source_checksum || expected != upstream;
  bool diverges =
      on_disk && (*on_disk != owner.installed_checksum || (force && *on_disk != owner.source_checksum));
  if (upstream_changed) {
    // The disk may already hold what is about to be written (a run stopped
    // between the canonical write and the lock write): nothing to lose. An
    // accepted edit meets the change as any other edit does.
    bool edited = diverges || (on_disk && *on_disk != upstream);
    if (edited && *on_disk != expected) {
      return {DiskLockStatus::Conflict{std::move(item)}};
    }
    return {DiskLockStatus::Outdated{std::move(item)}};
  }
  if (diverges) {
    return {DiskLockStatus::LocallyModified{std::move(item)}};
  }
  if (!on_disk) {
    return {DiskLockStatus::NotInstalled{std::move(item)}};
  }
  if (owner.source != item.source) {
    return {DiskLockStatus::Outdated{std::move(item)}};
  }
  return {DiskLockStatus::Current{std::move(item), std::move(owner), std::nullopt}};
}

// Whether one destination is the other or lies below it.
bool nested(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) {
    std::swap(a, b);
  }
  return b.starts_with(a) && (b.size() == a.size() || b[a.size()] == '/');
}

// The tree digests of the skills found current, by their store paths, for
// the target stage: only of a skill no other output of the run is written
// or removed in, or around.
void keep_tree_digests(const std::filesystem::path& canonical_root, const std::vector<DiskLockStatus>& statuses,
                       std::map<std::filesystem::path, hash::Digest>& kept) {
  std::vector<std::string_view> touched;
  for (const DiskLockStatus& status : statuses) {
    std::visit(
        [&](const auto& variant) {
          using V = std::decay_t<decltype(variant)>;
          if constexpr (std::is_same_v<V, DiskLockStatus::Orphaned>) {
            touched.push_back(variant.record.dest.str());
          } else if constexpr (!std::is_same_v<V, DiskLockStatus::Current>) {
            touched.push_back(variant.item.dest.str());
          }
        },
        status.value);
  }
  for (const DiskLockStatus& status : statuses) {
    const auto* current = std::get_if<DiskLockStatus::Current>(&status.value);
    if (current == nullptr || !current->tree_digest) {
      continue;
    }
    const std::string_view dest = current->item.dest.str();
    if (std::none_of(touched.begin(), touched.end(), [&](std::string_view other) { return nested(dest, other); })) {
      kept.insert_or_assign(disk_path_of(canonical_root, current->item.dest, current->item.kind),
                            *current->tree_digest);
    }
  }
}

}  // namespace

Result<std::vector<DiskLockStatus>> scan_disk_against_lock(const std::filesystem::path& canonical_root,
                                                           const lock::LockFile& lock, PlannedItems desired,
                                                           bool force) {
  lock::LockOutputIndex index = lock::build_output_index(lock);
  std::vector<std::optional<lock::OutputOwner>> owners;
  std::vector<DiskPlace> places;
  owners.reserve(desired.size());
  for (const auto& [dest, item] : desired) {
    owners.push_back(index.owner_of(paths::StoreLayout::k_root_name, item.dest.str()));
    if (owners.back()) {
      places.push_back(DiskPlace{disk_path_of(canonical_root, item.dest, item.kind), item.kind});
    }
  }
  std::vector<std::optional<Result<OnDisk>>> found = disk_checksums(places);
  std::vector<DiskLockStatus> statuses;
  statuses.reserve(desired.size());
  std::size_t place = 0;
  std::size_t at = 0;
  // Only the keys of `desired` are read after this loop.
  for (auto& [dest, item] : desired) {
    std::optional<lock::OutputOwner>& owner = owners[at++];
    if (!owner) {
      statuses.push_back({DiskLockStatus::NotInstalled{std::move(item)}});
      continue;
    }
    KIVO_TRY(std::string expected, expected_installed_checksum(item));
    KIVO_TRY(OnDisk there, std::move(*found[place++]));
    statuses.push_back(classify(std::move(item), std::move(*owner), expected, there.checksum, force));
    if (auto* current = std::get_if<DiskLockStatus::Current>(&statuses.back().value)) {
      current->tree_digest = there.tree_digest;
    }
  }
  for (const auto& [key, locked] : lock.items) {
    for (const lock::OutputRecord& output : locked.outputs) {
      const std::string* installed = output.state.installed_checksum();
      if (output.target_root != paths::StoreLayout::k_root_name || installed == nullptr ||
          desired.contains(output.dest_path.str())) {
        continue;
      }
      // An edit, or a file the user added to a skill, is not deleted
      // without `--force`, as an edit meets an update; what cannot be
      // hashed is not known to be unchanged.
      bool diverged = false;
      if (!force) {
        Result<std::optional<std::string>> on_disk =
            disk_checksum(disk_path_of(canonical_root, output.dest_path, locked.kind), locked.kind);
        diverged = !on_disk || (*on_disk && **on_disk != *installed);
      }
      statuses.push_back({DiskLockStatus::Orphaned{
          OrphanRecord{output.dest_path, locked.source, locked.version, locked.source_checksum, *installed,
                       locked.kind},
          name_in_key(key), diverged}});
    }
  }
  return statuses;
}

std::vector<SyncAction> derive_actions(std::vector<DiskLockStatus> statuses, bool force, Diagnostics& diagnostics) {
  std::vector<SyncAction> actions;
  actions.reserve(statuses.size());
  for (DiskLockStatus& status : statuses) {
    actions.push_back(std::visit(
        [&](auto& variant) -> SyncAction {
          using V = std::decay_t<decltype(variant)>;
          if constexpr (std::is_same_v<V, DiskLockStatus::NotInstalled>) {
            return {SyncAction::Install{std::move(variant.item)}};
          } else if constexpr (std::is_same_v<V, DiskLockStatus::Outdated>) {
            return {SyncAction::Overwrite{std::move(variant.item)}};
          } else if constexpr (std::is_same_v<V, DiskLockStatus::Current>) {
            PlannedItem& item = variant.item;
            return {SyncAction::Skip{std::move(variant.owner.installed_checksum), std::move(item.name), item.kind,
                                     std::move(item.dest), std::move(item.source)}};
          } else if constexpr (std::is_same_v<V, DiskLockStatus::Conflict>) {
            if (!force) {
              push_warning(diagnostics, "conflict-overwrite",
                           fmt::format("{} `{}` has local modifications — overwriting with upstream",
                                       types::display_item_kind(variant.item.kind), variant.item.name));
            }
            return {SyncAction::Overwrite{std::move(variant.item)}};
          } else if constexpr (std::is_same_v<V, DiskLockStatus::Orphaned>) {
            if (variant.diverged && !force) {
              OrphanRecord& record = variant.record;
              return {SyncAction::KeepLocal{std::move(variant.name), record.kind, std::move(record.dest),
                                            std::move(record.source)}};
            }
            return {SyncAction::Remove{std::move(variant.record)}};
          } else {
            static_assert(std::is_same_v<V, DiskLockStatus::LocallyModified>);
            if (force) {
              return {SyncAction::Overwrite{std::move(variant.item)}};
            }
            PlannedItem& item = variant.item;
            return {SyncAction::KeepLocal{std::move(item.name), item.kind, std::move(item.dest), std::move(item.source)}};
          }
        },
        status.value));
  }
  return actions;
}

Result<SyncPlan> check_disk_lock_divergence(const config::ProjectContext& context, SyncPlan&& plan,
                                            const SyncOptions& options, Diagnostics& diagnostics) {
  bool force = options.force;
  const std::filesystem::path canonical_root = paths::StoreLayout(context.project_root).root();
  KIVO_TRY(std::vector<DiskLockStatus> statuses,
           scan_disk_against_lock(canonical_root, plan.prepared.lock, std::move(plan.items), force));
  // The planned items now live in the statuses: none is left half moved.
  plan.items.clear();
  keep_tree_digests(canonical_root, statuses, plan.store_tree_digests);
  if (!force) {
    for (const DiskLockStatus& status : statuses) {
      if (const auto* modified = std::get_if<DiskLockStatus::LocallyModified>(&status.value)) {
        warn_divergent(diagnostics, modified->item.dest);
      } else if (const auto* orphan = std::get_if<DiskLockStatus::Orphaned>(&status.value);
                 orphan != nullptr && orphan->diverged) {
        warn_divergent(diagnostics, orphan->record.dest);
      }
    }
  }
  plan.actions = derive_actions(std::move(statuses), force, diagnostics);
  return std::move(plan);
}

}  // namespace kivo::sync
