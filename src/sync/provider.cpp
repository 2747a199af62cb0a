/*
 * Answers the resolver's questions about sources by passing them to the source layer and the
 * manifest reader. Listings go through one `RemoteListings`, looked up by normalized URL, so
 * `list_versions`, `listed_tag` and `fetch_version` work from the same text. `fetch_version` gains
 * from an earlier `list_versions` for the same URL but works without one. Git fetches are handed
 * the borrowed global cache, while local paths are checked together with the project root.
 */
#include "sync/provider.hpp"

#include "source/git.hpp"
#include "source/git_fetch.hpp"
#include "source/local_path.hpp"

namespace kivo::sync {

// Sharing the cache's listings when it has them keeps one set for both; otherwise the provider
// makes its own, so `m_listings` is set either way.
CachedSourceProvider::CachedSourceProvider(const source::GlobalCache& cache, const std::filesystem::path& project_root)
    : m_cache(cache),
      m_project_root(project_root),
      m_listings(cache.listings ? cache.listings : std::make_shared<source::RemoteListings>()) {}

Result<std::vector<resolve::AvailableVersion>> CachedSourceProvider::list_versions(std::string_view url) const {
  // The normalized URL is the lookup key here, in `listed_tag` and in `fetch_version`: with the
  // raw text, another spelling of the same URL would miss a listing already made.
  KIVO_TRY(std::string_view listing, m_listings->listing(source::normalize_git_url(url)));
  return source::parse_remote_tags(listing);
}

Result<std::optional<source::ListedTag>> CachedSourceProvider::listed_tag(std::string_view url,
                                                                         std::string_view name) const {
  KIVO_TRY(std::string_view listing, m_listings->listing(source::normalize_git_url(url)));
  return source::find_listed_tag(listing, name);
}

Result<resolve::FetchedSource> CachedSourceProvider::fetch_version(std::string_view url, std::string_view version,
                                                                   const source::SourceName& name,
                                                                   const std::optional<std::string>& locked_commit,
                                                                   Diagnostics& diagnostics) const {
  // The tags the resolver chose this version from: not listed a second time.
  if (const std::string* listed = m_listings->find(source::normalize_git_url(url))) {
    // The fetch gets `url` as the caller gave it; the normalized form serves the lookup alone.
    return source::fetch_git_source(url, std::string(version), name, m_cache, locked_commit, diagnostics,
                                    source::parse_remote_tags(*listed));
  }
  return source::fetch_git_source(url, std::string(version), name, m_cache, locked_commit, diagnostics);
}

Result<resolve::FetchedSource> CachedSourceProvider::fetch_ref(std::string_view url, std::string_view ref,
                                                               const source::SourceName& name,
                                                               const std::optional<std::string>& locked_commit,
                                                               Diagnostics& diagnostics) const {
  // Kept tags are not passed along, even when `list_versions` ran for this URL before.
  return source::fetch_git_source(url, std::string(ref), name, m_cache, locked_commit, diagnostics);
}

Result<resolve::FetchedSource> CachedSourceProvider::fetch_locked(std::string_view url, const std::string& commit,
                                                                  const source::SourceName& name,
                                                                  Diagnostics& /*diagnostics*/) const {
  // The commit alone decides what is fetched: no version, ref or listing takes part.
  return source::fetch_locked_git_source(url, commit, name, m_cache);
}

Result<source::ResolvedRef> CachedSourceProvider::locate_path(const std::filesystem::path& path,
                                                              const source::SourceName& name,
                                                              Diagnostics& /*diagnostics*/) const {
  return source::check_local_source_dir(path, m_project_root, name);
}

Result<std::optional<config::SourceManifest>> CachedSourceProvider::read_manifest(
    const std::filesystem::path& package_root, Diagnostics& diagnostics) const {
  KIVO_TRY(config::SourceManifestLoad load, config::load_source_manifest(package_root));
  // The diagnostics reach the caller along with the manifest; when loading fails, the error
  // returns before this line and nothing is added.
  diagnostic::extend(diagnostics, std::move(load.diagnostics));
  return std::move(load.manifest);
}

}  // namespace kivo::sync
