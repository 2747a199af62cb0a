#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "config/overlay.hpp"
#include "error/result.hpp"
#include "resolve/records.hpp"
#include "types/item_kind.hpp"

// How the resolver copies a candidate into the project's staging folder.
// The sync pipeline implements it; the resolver only holds the interface.
namespace kivo::resolve {

// A package copied into the staging folder.
struct StagedPackage {
  // The input's checkout root, and the staged copy as package root.
  LocatedPackage located;
  // Absent, never empty, when no staged hook uses the removed schema.
  std::optional<HookNames> removed_schema_hooks;
  // What the staged copy held when it was found as staging would make it,
  // for its checksums; none when it was staged anew or not looked at.
  std::shared_ptr<const hash::TreeListing> listing;
};

using RenamePairs = std::span<const std::pair<std::string, std::string>>;

class PackageStager {
 public:
  virtual ~PackageStager() = default;
  // Replaces the staged copy of (`name`, `dialect`) under `staging_dir` with
  // a copy of `located`'s package root; the copy's warnings go to `report`.
  // `commit` is the one a git source was fetched at, none for a path source.
  virtual Result<StagedPackage> stage_package(std::string_view name, LocatedPackage located,
                                              const std::optional<std::string>& commit, types::Dialect dialect,
                                              const config::SkillOverlays& overlays, RenamePairs renames,
                                              const std::filesystem::path& staging_dir,
                                              ResolutionReport& report) const = 0;
};

}  // namespace kivo::resolve
