#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "fs/file_lock.hpp"
#include "source/git.hpp"
#include "source/github_archive.hpp"
#include "source/global_cache.hpp"
#include "source/resolved_ref.hpp"

namespace kivo::source {

// Trimmed; a text that begins with the GitHub or GitLab host and '/' (any
// letter case) gains "https://".
std::string normalize_git_url(std::string_view url);

// True when the URL's host is the GitHub host, letter case ignored.
bool is_github_url(std::string_view url);

// A fetched source and, for a git cache entry, the entry's lock still held
// (a lease): the entry is one working copy per URL, so until the lease is
// dropped no other fetch (of this process or another) may switch its
// commit. Drop it before the next fetch: entries can share a lock file,
// and a second lock of this process would wait for the first forever.
// Archives need none: an extracted archive never changes.
struct FetchedSource {
  ResolvedRef resolved;
  std::optional<kivo::fs::FileLock> lease;
};

// Fetches a git source at `request` (a version text or a git ref; a text
// that reads as a version is looked up among the release tags) or, without
// one, at its highest release tag (the default branch's commit with the
// warning `no-releases` when it has none). `pinned_commit` replaces the
// chosen commit; when it cannot be fetched the error is
// `AppError::LockedCommitUnreachable`. An https GitHub source is downloaded
// as an archive from `archive_base`, any other source goes to the git cache.
Result<FetchedSource> fetch_git_source(std::string_view url, const std::optional<std::string>& request,
                                     const SourceName& source_name, const GlobalCache& cache,
                                     const std::optional<std::string>& pinned_commit, Diagnostics& diagnostics,
                                     std::string_view archive_base = k_github_archive_base);
// The same, choosing among `listed`, the tags of `url` as this run already
// listed them, instead of listing them again.
Result<FetchedSource> fetch_git_source(std::string_view url, const std::optional<std::string>& request,
                                     const SourceName& source_name, const GlobalCache& cache,
                                     const std::optional<std::string>& pinned_commit, Diagnostics& diagnostics,
                                     const std::vector<RemoteTag>& listed);

// Fetches a git source at the commit its lock entry records. A commit the
// server no longer has is `AppError::LockedCommitUnreachable`.
Result<FetchedSource> fetch_locked_git_source(std::string_view url, const std::string& commit,
                                            const SourceName& source_name, const GlobalCache& cache,
                                            std::string_view archive_base = k_github_archive_base);

}  // namespace kivo::source
