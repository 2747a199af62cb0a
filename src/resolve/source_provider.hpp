#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/source_manifest.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "resolve/records.hpp"
#include "source/git_fetch.hpp"
#include "source/resolved_ref.hpp"

// How the resolver reaches package sources: it runs no git, downloads
// nothing and reads no manifest itself. Every operation is const; one
// provider serves one run on one thread.
namespace kivo::resolve {

// A fetched candidate with its lease on the git cache entry, when it has
// one. Release the lease right after staging and before any further fetch.
using FetchedSource = source::FetchedSource;

class VersionListing {
 public:
  virtual ~VersionListing() = default;
  // The release tags of a git source, oldest first; a copy the caller owns.
  virtual Result<std::vector<AvailableVersion>> list_versions(std::string_view url) const = 0;
};

class SourceFetching {
 public:
  virtual ~SourceFetching() = default;
  // At a version text; with `locked_commit`, at that commit instead
  // (`AppError::LockedCommitUnreachable` when the remote no longer has it).
  virtual Result<FetchedSource> fetch_version(std::string_view url, std::string_view version,
                                              const source::SourceName& name,
                                              const std::optional<std::string>& locked_commit,
                                              Diagnostics& diagnostics) const = 0;
  // At a ref ("HEAD" for the default branch); `locked_commit` as above.
  virtual Result<FetchedSource> fetch_ref(std::string_view url, std::string_view ref, const source::SourceName& name,
                                          const std::optional<std::string>& locked_commit,
                                          Diagnostics& diagnostics) const = 0;
  // Exactly at a locked commit.
  virtual Result<FetchedSource> fetch_locked(std::string_view url, const std::string& commit,
                                             const source::SourceName& name, Diagnostics& diagnostics) const = 0;
  // A local directory: relative paths are taken from the project root.
  virtual Result<source::ResolvedRef> locate_path(const std::filesystem::path& path, const source::SourceName& name,
                                                  Diagnostics& diagnostics) const = 0;
};

class ManifestReading {
 public:
  virtual ~ManifestReading() = default;
  // The package's `kivo.toml`, none without one; the reading's warnings are
  // appended to `diagnostics`.
  virtual Result<std::optional<config::SourceManifest>> read_manifest(const std::filesystem::path& package_root,
                                                                      Diagnostics& diagnostics) const = 0;
};

class SourceProvider : public VersionListing, public SourceFetching, public ManifestReading {};

}  // namespace kivo::resolve
