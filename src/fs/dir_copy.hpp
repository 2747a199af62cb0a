#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

#include "error/result.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/copy.hpp"

namespace kivo::fs {

// Names a package folder may hold that must never land in the canonical
// store nor count in its checksum.
inline constexpr std::array<std::string_view, 8> k_protected_project_names = {
    ".git", paths::StoreLayout::k_root_name, "kivo.toml", "kivo.lock", "kivo.local.toml", "kivo.curated.toml",
    "kivo.curated.local.toml", ".gitignore"};

// Copies the tree of `source` into the existing `destination`, skipping the
// entries whose path relative to `root` (`source` or an ancestor) begins
// with a name of `excluded`: only names directly under the root can match.
// Files keep their permission bits. Links are followed only inside
// `source`; see `platform::fs::copy_dir_entries` for what is refused.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination,
                                const std::filesystem::path& root, std::span<const std::string_view> excluded);

// Puts a copy of `source` (without the `excluded` top-level names) at
// `destination`: built in a new temporary sibling and swapped in, the old
// directory kept as ".{name}.old" until the swap succeeded. On failure the
// destination is left as it was and the temporary copy removed. `watch`,
// when given, watches the copy as `platform::fs::install_dir` has it.
Result<void> replace_dir_atomic(const std::filesystem::path& source, const std::filesystem::path& destination,
                                std::span<const std::string_view> excluded,
                                const platform::fs::CopyWatch* watch = nullptr);

}  // namespace kivo::fs
