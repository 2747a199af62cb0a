#pragma once

#include <filesystem>
#include <string>

#include "error/result.hpp"
#include "lock/lock_file.hpp"

namespace kivo::lock {

// The canonical text of `lock`: version 3, `dependencies`, `items` and
// `dependency_model_aliases` sorted by the bytes of their keys, the bytes
// the TOML writer gives `lock_document(lock)`, appended into one string as
// the records come. The caller's lock is not changed. Fails with
// `LockError::Corrupt`, "failed to serialize lock file: {}", when a text
// of the lock is not UTF-8, naming the place as the TOML writer does.
Result<std::string> render_lock_file(const LockFile& lock);

// Writes `render_lock_file(lock)` to `kivo.lock` in `project_root` only when
// the bytes differ from the file's (an unchanged file keeps its times),
// through a temporary sibling and a rename. The caller holds the sync lock.
Result<void> write_lock_file(const std::filesystem::path& project_root, const LockFile& lock);

}  // namespace kivo::lock
