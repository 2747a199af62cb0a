#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "resolve/records.hpp"
#include "sync/recovery/journal.hpp"
#include "sync/sync_action.hpp"

// Writing the journal before the canonical store changes, and adopting at
// the start of the next sync what an interrupted one proved it wrote.
namespace kivo::sync::recovery {

// Where an output lies: ".kivo" under `project_root` joined with its
// destination; for a bootstrap document the document's own folder.
std::filesystem::path output_path(const std::filesystem::path& project_root, const types::DestPath& dest,
                                  types::ItemKind kind);
std::filesystem::path output_path(const std::filesystem::path& project_root, const IntentOutput& output);

// "sha256:" and the SHA-256 of `kivo.lock` under `project_root`; none when
// there is no such file.
Result<std::optional<std::string>> lock_checksum(const std::filesystem::path& project_root);

// Walks from `project_root` down to `path` (which lies below it) without
// following links: true when every step exists, the intermediate ones as
// real directories; false when a step is missing or an intermediate one is
// no directory; the journal problem "refusing symlink at {}" for a link on
// the way or at the end.
Result<bool> refuse_symlink(const std::filesystem::path& project_root, const std::filesystem::path& path);

// Writes the journal for the planned `actions` (the outputs about to be
// written that neither the lock records as installed nor the disk holds,
// plus what an earlier journal written against the same `kivo.lock` covers
// and `lock` now records with its checksum), rewriting it only when its
// bytes change, or deletes it when nothing is covered. `graph` gives the
// packages' versions; `lock` is the run's lock with recovery's adoptions.
Result<void> begin(const std::filesystem::path& project_root, std::span<const SyncAction> actions,
                   const resolve::ResolvedGraph& graph, const lock::LockFile& lock);

// Adopts into `lock` every output of the journal that the lock does not
// record as installed and that lies on disk with the bytes of one of its
// versions; returns how many. Writes nothing. Halts with a journal problem
// when such an output is on disk but `kivo.lock` changed since the journal
// was written, or its bytes or type match no version.
Result<std::uint64_t> recover(const std::filesystem::path& project_root, lock::LockFile& lock);

// The warning of a run whose `recover` adopted `count` (> 0) outputs.
void warn_recovered(diagnostic::Diagnostics& diagnostics, std::uint64_t count);

// Deletes the journal; a missing one is fine.
Result<void> remove_journal(const std::filesystem::path& project_root);

}  // namespace kivo::sync::recovery
