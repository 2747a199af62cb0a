#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "lock/lock_file.hpp"

namespace kivo::lock {

// The canonical text of `lock`: version 3, `dependencies`, `items` and
// `dependency_model_aliases` sorted by the bytes of their keys, the layout
// of the TOML writer. The caller's lock is not changed. Fails with
// `LockError::Corrupt`, "failed to serialize lock file: {}", when a text
// of the lock is not UTF-8.
Result<std::string> render_lock_file(const LockFile& lock);
// The same text handed to `piece` in pieces, in order; an error of `piece`
// ends the rendering and is returned.
Result<void> render_lock_pieces(const LockFile& lock, const std::function<Result<void>(std::string_view)>& piece);

// Writes `render_lock_file(lock)` to `kivo.lock` in `project_root` only when
// the bytes differ from the file's (an unchanged file keeps its times),
// through a temporary sibling and a rename. The caller holds the sync lock.
Result<void> write_lock_file(const std::filesystem::path& project_root, const LockFile& lock);

}  // namespace kivo::lock
