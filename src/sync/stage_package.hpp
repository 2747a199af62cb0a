#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/overlay.hpp"
#include "error/result.hpp"
#include "resolve/package_stager.hpp"
#include "types/item_kind.hpp"

namespace kivo::sync {

// The staging folder name of a package: its name made a safe file name,
// followed by "-" and 8 hex digits of the raw name's SHA-256 whenever
// that changed it, so names such as "a/b" and "a:b" never share a folder.
// Fails only when the crypto library cannot be loaded.
Result<std::string> staging_folder_name(std::string_view package_name);

// "claude", "codex", "opencode", "cursor", "kivo-native".
std::string_view dialect_dir_name(types::Dialect dialect);

// Copies `located`'s package root to `staging_dir`/`staging_folder_name`/
// `dialect_dir_name` (replacing an earlier copy) and reports the hooks of
// the copy whose `hook.toml` uses the removed schema; a manifest that does
// not parse is not reported. A copy still what staging would make is kept;
// of a git source (`commit`, the one it was fetched at) only the commit is
// compared, not the files of its checkout. Errors: those of the copy, of
// listing the hooks, and the generic I/O error of a `hook.toml` that cannot
// be read.
Result<resolve::StagedPackage> stage_package(std::string_view name, resolve::LocatedPackage located,
                                             const std::optional<std::string>& commit, types::Dialect dialect,
                                             const config::SkillOverlays& overlays, resolve::RenamePairs renames,
                                             const std::filesystem::path& staging_dir,
                                             resolve::ResolutionReport& report);

// The stager the resolver is handed.
class PackageStaging : public resolve::PackageStager {
 public:
  Result<resolve::StagedPackage> stage_package(std::string_view name, resolve::LocatedPackage located,
                                               const std::optional<std::string>& commit, types::Dialect dialect,
                                               const config::SkillOverlays& overlays,
                                               resolve::RenamePairs renames,
                                               const std::filesystem::path& staging_dir,
                                               resolve::ResolutionReport& report) const override;
};

}  // namespace kivo::sync
