#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "error/result.hpp"
#include "platform/fs/copy.hpp"

namespace kivo::platform::fs {

// ".{name}.old" beside `destination`: where the old content waits while
// new content is swapped in.
std::filesystem::path backup_path(const std::filesystem::path& destination);

// Moves `source` (a file or a directory holding the new content) to
// `destination`. An existing destination is first renamed to its backup
// name and the backup removed once the new content is in place; when that
// last rename fails the old content is put back and `source` removed. A
// stale backup from an interrupted run is removed first. Errors: "create
// generated parent", "rename destination to backup", "rename source to
// destination", and those of `remove_path` and `clear_readonly_recursive`.
Result<void> replace_with_backup(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the directory `source` into a new temporary sibling of
// `destination` (`copy_tree`) and swaps it in with `replace_with_backup`.
// On failure the temporary copy is removed.
Result<void> install_dir(const std::filesystem::path& source, const std::filesystem::path& destination);
// The same, leaving out the top-level entries named in `excluded`; `watch`,
// when given, watches the copy into the temporary folder and is told its
// move to `destination`.
Result<void> install_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                         std::span<const std::string_view> excluded, const CopyWatch* watch = nullptr);

// Publishes the finished temporary directory as the cache entry `entry`.
// True when another process had published the entry first (the temporary
// is then removed), false when this call did. Errors: "create cache
// parent", "publish cache directory", and those of `remove_path`.
Result<bool> publish_cache_dir(const std::filesystem::path& temporary, const std::filesystem::path& entry);

// Renames `from` to `to` in one step, failing with `EEXIST` rather than
// replacing anything at `to` (Linux would let a directory replace an empty
// one, and a file any file). A file system without that flag gets a plain
// rename, which still fails over a non-empty directory.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The "rename source to destination" error for `source`.
AppError rename_error(const std::filesystem::path& source, std::error_code error);

}  // namespace kivo::platform::fs
