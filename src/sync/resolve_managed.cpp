#include "sync/resolve_managed.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "fs/file_lock.hpp"
#include "hash/checksum.hpp"
#include "lock/load.hpp"
#include "lock/recorded_path.hpp"
#include "lock/write.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/stage_local.hpp"
#include "sync/sync_lock.hpp"
#include "types/dest_path.hpp"
#include "types/path_text.hpp"

namespace kivo::sync {
namespace {

AppError resolve_refusal(std::string message) { return AppError::Source{"resolve", std::move(message)}; }

// `path` relative to `dir` when it lies strictly below it, else none.
std::optional<std::filesystem::path> strictly_below(const std::filesystem::path& path,
                                                    const std::filesystem::path& dir) {
  std::filesystem::path relative = path.lexically_relative(dir);
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    return std::nullopt;
  }
  return relative;
}

// FILE as the lock would record it: an absolute path inside the store loses
// the store's prefix, anything else stays as typed.
std::string managed_text(const std::filesystem::path& file, const std::filesystem::path& store) {
  if (!file.is_absolute()) {
    return file.string();
  }
  if (auto below = strictly_below(file.lexically_normal(), store.lexically_normal())) {
    return below->generic_string();
  }
  // The same place reached through another spelling of its folders (a
  // linked temporary folder, say); the file itself is not followed.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(file.parent_path(), ec);
  std::filesystem::path real_store = std::filesystem::weakly_canonical(store, ec);
  if (!ec && file.has_filename()) {
    if (auto below = strictly_below(folder / file.filename(), real_store)) {
      return below->generic_string();
    }
  }
  return file.string();
}

Result<std::vector<types::DestPath>> candidates_of(const lock::LockFile& lock,
                                                   const std::optional<std::filesystem::path>& file,
                                                   const std::filesystem::path& store) {
  std::vector<types::DestPath> candidates;
  if (!file) {
    // Duplicates stay: a path recorded under several roots is examined once
    // per output.
    for (const auto& [key, item] : lock.items) {
      for (const lock::OutputRecord& output : item.outputs) {
        candidates.push_back(output.dest_path);
      }
    }
    return candidates;
  }
  const std::string typed = file->string();
  auto dest = types::DestPath::create(managed_text(*file, store));
  if (!dest) {
    return resolve_refusal(fmt::format("invalid managed item path `{}`: {}", typed, dest.error().message()));
  }
  for (const auto& [key, item] : lock.items) {
    for (const lock::OutputRecord& output : item.outputs) {
      if (types::slash_paths_equal(output.dest_path.str(), dest->str())) {
        candidates.push_back(*std::move(dest));
        return candidates;
      }
    }
  }
  return resolve_refusal(fmt::format("{} is not a managed item", typed));
}

// The store copy's record of `dest`: the first `.kivo` output at exactly
// that destination. A harness copy's record would leave the store's stale,
// and the next forced sync would overwrite the accepted edit.
struct StoreRecord {
  lock::OutputRecord* output = nullptr;
  types::ItemKind kind = types::ItemKind::Agent;
};

StoreRecord store_record(lock::LockFile& lock, const types::DestPath& dest) {
  for (auto& [key, item] : lock.items) {
    for (lock::OutputRecord& output : item.outputs) {
      if (output.target_root == paths::StoreLayout::k_root_name && output.dest_path.str() == dest.str()) {
        return StoreRecord{&output, item.kind};
      }
    }
  }
  return {};
}

// The state of an output whose edit, hashed as `checksum`, is accepted: it
// keeps what upstream gave (the checksum the sync installed, or the one an
// earlier acceptance kept), so that the next sync sees no upstream change
// in the edit. An edit back to that content is no edit any more.
lock::OutputState accepted_state(const lock::OutputState& before, std::string checksum) {
  std::optional<std::string> upstream;
  if (const std::string* kept = before.upstream_checksum()) {
    upstream = *kept;
  } else if (const std::string* installed = before.installed_checksum()) {
    upstream = *installed;
  }
  if (upstream == checksum) {
    upstream.reset();
  }
  return lock::OutputState{lock::OutputState::Installed{std::move(checksum), std::move(upstream)}};
}

}  // namespace

Result<ResolveOutcome> resolve_managed(const std::filesystem::path& project_root,
                                       const std::optional<std::filesystem::path>& file) {
  KIVO_TRY(fs::FileLock held, lock_project(project_root));
  KIVO_TRY(lock::LockFile lock, lock::load(project_root));
  // Store outputs of a killed sync are adopted first, so a lock written here
  // records them rather than stranding the journal that proves them.
  if (Result<std::uint64_t> recovered = recovery::recover(project_root, lock); !recovered) {
    return std::move(recovered).error();
  }
  const std::filesystem::path store = paths::StoreLayout(project_root).root();
  KIVO_TRY(std::vector<types::DestPath> candidates, candidates_of(lock, file, store));

  ResolveOutcome outcome;
  for (const types::DestPath& dest : candidates) {
    // A committed lock is outside input: its paths are read only where they
    // stay inside the project.
    auto path = lock::check_recorded_path(project_root, paths::StoreLayout::k_root_name, dest);
    if (!path) {
      return resolve_refusal(path.error().message());
    }
    if (!platform::fs::exists_following_links(*path)) {
      continue;
    }
    if (has_conflict_markers(*path)) {
      outcome.still_conflicted.push_back(dest.str());
      continue;
    }
    StoreRecord record = store_record(lock, dest);
    if (record.output == nullptr) {
      continue;
    }
    // A bootstrap document is recorded by its file but hashed, as the sync
    // hashes it, through the folder that holds it.
    const std::filesystem::path hashed = record.kind == types::ItemKind::BootstrapDoc ? path->parent_path() : *path;
    KIVO_TRY(std::string checksum, hash::hash_path(hashed, record.kind));
    const std::string* recorded = record.output->state.installed_checksum();
    if (recorded != nullptr && *recorded == checksum) {
      continue;
    }
    record.output->state = accepted_state(record.output->state, std::move(checksum));
    outcome.resolved.push_back(dest.str());
  }
  if (!outcome.resolved.empty()) {
    KIVO_TRY_VOID(lock::write_lock_file(project_root, lock));
  }
  return outcome;
}

}  // namespace kivo::sync
