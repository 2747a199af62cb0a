#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"

namespace kivo::lock {

// "kivo.lock", beside kivo.toml.
inline constexpr const char* k_lock_file_name = "kivo.lock";

std::filesystem::path lock_path(const std::filesystem::path& project_root);

// The largest lock file read.
inline constexpr std::uint64_t k_max_lock_bytes = std::uint64_t{64} << 20;

struct LoadedLock {
  LockFile lock;
  // Always empty today; the sync appends it like its other stages' lists.
  Diagnostics diagnostics;
};

// Reads `kivo.lock` in `project_root`: missing, the empty lock; version 3
// as written; version 2 promoted in memory (the file is left as it is).
// Every failure is `AppError::Lock` naming the file: `LockError::Io` when
// the system fails to read it, `LockError::Corrupt` for anything wrong
// with its content (not UTF-8, not TOML, nested deeper than
// `tomlio::k_max_depth`, no integer version, an unsupported version, a
// record that does not read) and for a lock that is no regular file (a
// directory, a FIFO), a broken link, or larger than `k_max_lock_bytes`.
// Promotion keeps an output installed, with its recorded checksum,
// whenever something stands at its path that is not a link, so later
// checks keep a user's edited file; only a missing path, a link, or a path
// `check_recorded_path` refuses becomes pending deletion.
Result<LoadedLock> load_lock_file(const std::filesystem::path& project_root);

// Moves whatever stands at `kivo.lock` to the first free name of
// "kivo.lock.corrupt", "kivo.lock.corrupt.1", ... beside it, replacing
// nothing, so that a lock rebuilt in its place keeps the old bytes; returns
// the new path, none when nothing stood there. Error: the rename's, naming
// `kivo.lock`.
Result<std::optional<std::filesystem::path>> set_aside_lock_file(const std::filesystem::path& project_root);

// A version 3 lock laid out as kivo writes it, read one item at a time: the
// parsed tree of a large lock is many times its text, and only one item's
// is held at once. The text is cut before each line that opens an
// `[items.…]` table; the `[[items.….outputs]]` lines stay with their item,
// every other table goes to the rest of the document. None whenever the
// cut might not keep the meaning of the whole (a multi-line string, an item
// table after another table, an item that is not one table or comes
// twice), for another version, or when a section does not read: the whole
// document is then read instead, with its own findings.
std::optional<LockFile> read_lock_by_items(std::string_view text);

// `load_lock_file` without the diagnostics.
Result<LockFile> load(const std::filesystem::path& project_root);

// `load`, refusing as corrupt a lock that records dependencies but has no
// `dependency_model_aliases` table, for callers that take dependency
// aliases from the lock.
Result<LockFile> load_with_alias_check(const std::filesystem::path& project_root);

}  // namespace kivo::lock
