/*
 * Turns a git URL and an optional version or ref into a source tree on disk, with the version, tag
 * and commit it stands for. `fetch_chosen` normalizes the URL, lets `choose` settle on a commit
 * and hands the result to `fetch_tree`, which takes either a GitHub archive or a checkout in the
 * git cache. A locked commit skips the choice and goes straight to `fetch_tree`. For a git
 * checkout the entry's lock travels out with the result, so the tree stays put while the caller
 * holds it.
 */
#include "source/git_fetch.hpp"

#include "source/git.hpp"
#include "source/git_cache.hpp"
#include "source/parse/url.hpp"
#include "text/unicode.hpp"

#include <fmt/format.h>

namespace kivo::source {
namespace {

// `version` and `tag` are set together when a listed tag was chosen and both empty when a ref or
// the default head was; `commit` is filled in either case.
struct Choice {
  std::optional<semver::Version> version;
  std::optional<std::string> tag;
  std::string commit;
};

// The remote tags: `listed` when the caller has them, else listed now.
Result<std::vector<RemoteTag>> remote_tags(std::string_view url, const std::vector<RemoteTag>* listed) {
  if (listed != nullptr) {
    // A copy, so that `choose` can move strings out of its tags without emptying the caller's
    // list.
    return *listed;
  }
  return git_list_remote_tags(url);
}

Result<Choice> choose(std::string_view url, const std::optional<std::string>& request, Diagnostics& diagnostics,
                      const std::vector<RemoteTag>* listed) {
  if (request) {
    std::string_view number = *request;
    // The prefix is dropped only for parsing. A request such as `vnext` does not parse as a
    // version and is looked up as a ref under its full spelling.
    if (number.starts_with('v')) {
      number.remove_prefix(1);
    }
    Result<semver::Version> wanted = semver::parse_version(number);
    if (!wanted) {
      KIVO_TRY(std::string commit, git_ls_remote_ref(url, *request));
      return Choice{std::nullopt, std::nullopt, std::move(commit)};
    }
    KIVO_TRY(std::vector<RemoteTag> tags, remote_tags(url, listed));
    for (RemoteTag& tag : tags) {
      // Either the exact spelling or an equal version will do: `1.2.0` finds a tag spelled
      // `v1.2.0`. The first match in list order wins.
      if (tag.tag == *request || tag.version == *wanted) {
        return Choice{std::move(tag.version), std::move(tag.tag), std::move(tag.commit)};
      }
    }
    return AppError::Source{parse::mask_url_password(url), fmt::format("version tag `{}` not found", *request)};
  }
  KIVO_TRY(std::vector<RemoteTag> tags, remote_tags(url, listed));
  if (!tags.empty()) {
    // Nothing is sorted here: the list's order decides which release an open request gets, and a
    // caller's own list must keep its preferred tag last.
    RemoteTag& last = tags.back();
    return Choice{std::move(last.version), std::move(last.tag), std::move(last.commit)};
  }
  diagnostic::push_warning(
      diagnostics, "no-releases",
      fmt::format("no releases found for {}, using latest commit from default branch", parse::mask_url_password(url)));
  KIVO_TRY(std::string commit, git_ls_remote_ref(url, "HEAD"));
  return Choice{std::nullopt, std::nullopt, std::move(commit)};
}

bool fetched_as_archive(std::string_view url) {
  return text::trim_white_space(url).starts_with("https://") && is_github_url(url);
}

AppError unreachable(const std::string& commit, std::string_view url) {
  return AppError::LockedCommitUnreachable{commit, parse::mask_url_password(url)};
}

// The tree of `url` at the choice. With `pinned`, a commit the server does
// not have (an archive 404, a failed commit fetch or checkout after the
// clone or refresh worked) is reported as unreachable.
struct FetchedTree {
  std::filesystem::path dir;
  // Empty for an archive. For a git entry it must outlive the use of `dir`, since another checkout
  // could switch the same folder once it is dropped.
  std::optional<fs::FileLock> lease;
};

Result<FetchedTree> fetch_tree(std::string_view url, const std::optional<std::string>& tag, const std::string& commit,
                               bool pinned, const GlobalCache& cache, std::string_view archive_base) {
  if (fetched_as_archive(url)) {
    Result<std::filesystem::path> entry = fetch_github_archive(url, commit, cache, archive_base);
    if (!entry) {
      const auto* http = entry.error().get_if<AppError::Http>();
      // Only a 404 speaks of the commit itself; other HTTP statuses and errors are passed on
      // unchanged.
      if (pinned && http != nullptr && http->status == 404) {
        return unreachable(commit, url);
      }
      return std::move(entry).error();
    }
    return FetchedTree{std::move(entry).value(), std::nullopt};
  }
  std::optional<std::string> wanted_commit;
  // An unpinned tag is checked out by name alone, which lets a new clone stay at depth 1. With a
  // pin and a tag both are passed, and the commit, checked out last, decides the tree.
  if (!tag || pinned) {
    wanted_commit = commit;
  }
  Result<CacheCheckout, CacheCheckoutError> entry = checkout_into_cache(url, tag, wanted_commit, cache);
  if (!entry) {
    CacheCheckoutError failure = std::move(entry).error();
    // A failure in the `Prepare` stage, such as a clone that could not connect, says nothing about
    // the commit and keeps its own error.
    if (pinned && failure.stage == CheckoutStage::Revision && failure.error.is<AppError::Git>()) {
      return unreachable(commit, url);
    }
    return std::move(failure.error);
  }
  return FetchedTree{std::move(entry->dir), std::move(entry->lock)};
}

}  // namespace

std::string normalize_git_url(std::string_view url) {
  std::string_view trimmed = text::trim_white_space(url);
  std::string lowered = text::ascii_lower(trimmed);
  std::string github = std::string(parse::k_github_host) + "/";
  std::string gitlab = std::string(parse::k_gitlab_host) + "/";
  // Hosts are compared in lower case but the result keeps the caller's spelling. The slash in the
  // prefix keeps a longer host name that merely begins the same way from matching.
  if (lowered.starts_with(github) || lowered.starts_with(gitlab)) {
    return fmt::format("https://{}", trimmed);
  }
  return std::string(trimmed);
}

bool is_github_url(std::string_view url) {
  std::optional<std::string> host = parse::url_host(url);
  return host && text::ascii_lower(*host) == parse::k_github_host;
}

namespace {

Result<FetchedSource> fetch_chosen(std::string_view url, const std::optional<std::string>& request,
                                   const SourceName& source_name, const GlobalCache& cache,
                                   const std::optional<std::string>& pinned_commit, Diagnostics& diagnostics,
                                   std::string_view archive_base, const std::vector<RemoteTag>* listed) {
  std::string normalized = normalize_git_url(url);
  KIVO_TRY(Choice choice, choose(normalized, request, diagnostics, listed));
  // The pin replaces only the commit. Version and tag still come from `choose`, so a request that
  // matches no tag fails even with a pin.
  if (pinned_commit) {
    choice.commit = *pinned_commit;
  }
  KIVO_TRY(FetchedTree tree, fetch_tree(normalized, choice.tag, choice.commit, pinned_commit.has_value(), cache,
                                        archive_base));
  return FetchedSource{ResolvedRef{source_name, std::move(choice.version), std::move(choice.tag),
                                   std::move(choice.commit), std::move(tree.dir)},
                       std::move(tree.lease)};
}

}  // namespace

Result<FetchedSource> fetch_git_source(std::string_view url, const std::optional<std::string>& request,
                                     const SourceName& source_name, const GlobalCache& cache,
                                     const std::optional<std::string>& pinned_commit, Diagnostics& diagnostics,
                                     std::string_view archive_base) {
  return fetch_chosen(url, request, source_name, cache, pinned_commit, diagnostics, archive_base, nullptr);
}

// `listed` stands in for the tag listing only; a request that is not a version is still resolved
// at the remote.
Result<FetchedSource> fetch_git_source(std::string_view url, const std::optional<std::string>& request,
                                     const SourceName& source_name, const GlobalCache& cache,
                                     const std::optional<std::string>& pinned_commit, Diagnostics& diagnostics,
                                     const std::vector<RemoteTag>& listed) {
  return fetch_chosen(url, request, source_name, cache, pinned_commit, diagnostics, k_github_archive_base, &listed);
}

Result<FetchedSource> fetch_locked_git_source(std::string_view url, const std::string& commit,
                                            const SourceName& source_name, const GlobalCache& cache,
                                            std::string_view archive_base) {
  std::string normalized = normalize_git_url(url);
  // Without a tag, the cache can hand back an entry already standing at `commit`. Passing `true`
  // for `pinned` makes a missing commit come back as unreachable.
  KIVO_TRY(FetchedTree tree, fetch_tree(normalized, std::nullopt, commit, true, cache, archive_base));
  return FetchedSource{ResolvedRef{source_name, std::nullopt, std::nullopt, commit, std::move(tree.dir)},
                       std::move(tree.lease)};
}

}  // namespace kivo::source
