#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "source/resolved_ref.hpp"
#include "types/dest_path.hpp"

namespace kivo::source {

// Locates a dependency given by `path`: an absolute path is taken as it is, a
// relative one joined to `base_dir` (no "~" expansion). The result holds the
// canonical directory as `tree_path` and no version, tag or commit. Errors are
// `AppError::Source` naming `source_name`.
Result<ResolvedRef> check_local_source_dir(const std::filesystem::path& path, const std::filesystem::path& base_dir,
                                           std::string_view source_name);

// Where a package lies in a fetched tree, both paths as built (not
// canonicalised).
struct PackageLocation {
  std::filesystem::path checkout_root;
  std::filesystem::path package_root;  // the checkout root, or the subpath under it
};

// The package root of a fetched tree. It must exist, be a directory and stay
// inside the checkout root once links are followed. With a subpath the errors
// are `AppError::SubpathEscapes`, `SubpathMissing` and `SubpathNotDirectory`;
// otherwise, and for canonicalisation failures, `AppError::Source`.
Result<PackageLocation> package_root_under_checkout(std::string_view source_name,
                                                    const std::filesystem::path& checkout_root,
                                                    const std::optional<types::SourceSubpath>& subpath);

enum class JoinRefusal : std::uint8_t { absolute, escaping };

struct JoinError {
  JoinRefusal kind = JoinRefusal::escaping;
  std::string relative;  // the text as given
};

// `root` with the components of `relative` appended ('/' and '\' both
// separate). "." is skipped; a root, a drive or any ".." refuses the whole text.
Result<std::filesystem::path, JoinError> join_under_root(const std::filesystem::path& root,
                                                           std::string_view relative);

}  // namespace kivo::source
