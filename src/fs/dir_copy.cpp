/*
 * Forwards both directory operations to the platform layer, arguments and result unchanged.
 * Nothing is filtered here beyond what the caller names in `excluded`, so a caller that wants the
 * protected project names left out must pass them.
 */
#include "fs/dir_copy.hpp"

#include "platform/fs/copy.hpp"
#include "platform/fs/replace.hpp"

namespace kivo::fs {

Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination,
                                const std::filesystem::path& root, std::span<const std::string_view> excluded) {
  return platform::fs::copy_dir_entries(source, destination, root, excluded);
}

Result<void> replace_dir_atomic(const std::filesystem::path& source, const std::filesystem::path& destination,
                                std::span<const std::string_view> excluded, const platform::fs::CopyWatch* watch) {
  return platform::fs::install_dir(source, destination, excluded, watch);
}

}  // namespace kivo::fs
