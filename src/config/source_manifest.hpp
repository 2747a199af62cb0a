#pragma once

#include <filesystem>
#include <optional>

#include "config/install_dep.hpp"
#include "config/project_manifest.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "models/alias.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/ordered_map.hpp"

// The `kivo.toml` at the root of a fetched package, as the resolver sees it:
// only its identity, its own dependencies and its model aliases take effect.
namespace kivo::config {

// What is read of a package's manifest; every other top-level table is
// skipped unexamined, so a package can impose no settings or overlays.
struct SourceManifestSections {
  std::optional<PackageInfo> package;
  types::OrderedMap<InstallDep> dependencies;
  models::AliasTable models;

  bool operator==(const SourceManifestSections&) const = default;
};

// A package that has a manifest. Its dependencies carry no dialect: the
// package's choice of dialect for its own dependencies is not followed.
struct SourceManifest {
  PackageInfo package;
  types::OrderedMap<InstallDep> dependencies;
  models::AliasTable models;

  bool operator==(const SourceManifest&) const = default;
};

// The loader's outcome: no manifest when the package has no `kivo.toml` or
// one without `[package]`. The diagnostics are for the caller to append to
// its own list.
struct SourceManifestLoad {
  std::optional<SourceManifest> manifest;
  Diagnostics diagnostics;
};

tomlio::TomlResult<SourceManifestSections> deserialize_source_manifest_sections(const tomlio::Value& root);

// Reads `kivo.toml` under the package root `root`. A missing file is no
// manifest; any other read failure (not UTF-8, a directory in its place) is
// `AppError::Io` "read manifest config" with the file's path; a syntax or
// reader error is `ConfigError::Invalid` "failed to parse {path}: {error}".
// Dependency URLs are handed on exactly as written.
Result<SourceManifestLoad> load_source_manifest(const std::filesystem::path& root);

}  // namespace kivo::config
