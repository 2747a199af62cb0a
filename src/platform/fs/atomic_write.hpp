#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "error/result.hpp"

namespace kivo::platform::fs {

// Writes `bytes` to `target` through a new temporary file beside it, flushed
// to disk and renamed over the target: a reader sees the old content or the
// new, never a part. Missing parent folders are created. The file gets
// `mode` when given, else the mode of the regular file it replaces, else
// the default under the umask. On failure the temporary file is gone and
// the target untouched.
Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<std::filesystem::perms> mode = std::nullopt);

// The same, the file's bytes given as pieces written one after another.
Result<void> atomic_write_pieces(const std::filesystem::path& target, std::span<const std::string_view> pieces);

// Writes only when `target` is not a regular file holding exactly `bytes`;
// an unchanged file keeps its time stamps. True when it wrote.
Result<bool> write_if_changed(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kivo::platform::fs
