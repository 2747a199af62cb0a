#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "resolve/source_provider.hpp"
#include "source/git.hpp"
#include "source/global_cache.hpp"

namespace kivo::sync {

// The source provider of one resolving run: forwards to the source layer
// and the manifest reader, and lists the tags of each URL (as given, not
// normalised) once per run, for the versions and for `listed_tag`. Failed
// listings are not kept, so they are tried again. Main thread only.
class CachedSourceProvider : public resolve::SourceProvider {
 public:
  // `cache` is borrowed and must outlive the provider.
  CachedSourceProvider(const source::GlobalCache& cache, const std::filesystem::path& project_root)
      : m_cache(cache), m_project_root(project_root) {}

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
  // The `--tags` listing of `url`, made once per run.
  Result<std::string_view> tag_listing(std::string_view url) const;

  const source::GlobalCache& m_cache;
  std::filesystem::path m_project_root;
  mutable std::map<std::string, std::string, std::less<>> m_tag_listings;
};

}  // namespace kivo::sync
