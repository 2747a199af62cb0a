#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "resolve/source_provider.hpp"
#include "source/git.hpp"
#include "source/global_cache.hpp"
#include "source/remote_listings.hpp"

namespace kivo::sync {

// The source provider of one resolving run: forwards to the source layer
// and the manifest reader, and lists the heads and tags of each URL once
// per run (`source::RemoteListings`, the cache's own when it has one, so
// the refresh of its entries reads the same listing), for the versions and
// for `listed_tag`. Failed listings are not kept, so they are tried again.
// Main thread only.
class CachedSourceProvider : public resolve::SourceProvider {
 public:
  // `cache` is borrowed and must outlive the provider.
  CachedSourceProvider(const source::GlobalCache& cache, const std::filesystem::path& project_root);

  Result<std::vector<resolve::AvailableVersion>> list_versions(std::string_view url) const override;
  Result<resolve::FetchedSource> fetch_version(std::string_view url, std::string_view version,
                                               const source::SourceName& name,
                                               const std::optional<std::string>& locked_commit,
                                               Diagnostics& diagnostics) const override;
  Result<resolve::FetchedSource> fetch_ref(std::string_view url, std::string_view ref, const source::SourceName& name,
                                           const std::optional<std::string>& locked_commit,
                                           Diagnostics& diagnostics) const override;
  Result<resolve::FetchedSource> fetch_locked(std::string_view url, const std::string& commit,
                                              const source::SourceName& name,
                                              Diagnostics& diagnostics) const override;
  Result<source::ResolvedRef> locate_path(const std::filesystem::path& path, const source::SourceName& name,
                                          Diagnostics& diagnostics) const override;
  Result<std::optional<config::SourceManifest>> read_manifest(const std::filesystem::path& package_root,
                                                              Diagnostics& diagnostics) const override;

  // What the remote lists now for tag `name` of `url`; none without one.
  Result<std::optional<source::ListedTag>> listed_tag(std::string_view url, std::string_view name) const;

 private:
  const source::GlobalCache& m_cache;
  std::filesystem::path m_project_root;
  std::shared_ptr<source::RemoteListings> m_listings;
};

}  // namespace kivo::sync
