#include "source/git_cache.hpp"

#include "fs/file_lock.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "platform/fs/replace.hpp"
#include "platform/fs/temp.hpp"
#include "platform/process/current_exe.hpp"
#include "source/cache_names.hpp"
#include "source/canonical/canonical_id.hpp"
#include "source/git.hpp"
#include "source/ref_files.hpp"
#include "source/refresh_check.hpp"
#include "source/remote_listings.hpp"
#include "text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <map>
#include <optional>
#include <string>

namespace kivo::source {
namespace {

using Stage = CheckoutStage;
using CheckoutResult = Result<std::filesystem::path, CacheCheckoutError>;

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::absolute(path, ec);
  return ec ? path : out;
}

// The git steps of one entry, all sharing the environment that keeps git
// from climbing out of the cache into an enclosing repository.
class EntryGit {
 public:
  // `url` is what the entry's origin stands for: its credentials reach
  // every transfer, and never the entry's configuration.
  EntryGit(std::filesystem::path git_dir, std::string_view url) : m_git_dir(std::move(git_dir)), m_url(url) {}

  Result<std::string> run(std::vector<std::string> args, const std::filesystem::path& cwd,
                          std::string_view label) const {
    return run_git(GitInvocation{std::move(args), cwd, std::string(label),
                                 {{"GIT_CEILING_DIRECTORIES", m_git_dir.string()}}, m_url});
  }

  // A step whose output is not needed.
  Result<void> step(std::vector<std::string> args, const std::filesystem::path& cwd, std::string_view label) const {
    Result<std::string> done = run(std::move(args), cwd, label);
    if (!done) {
      return std::move(done).error();
    }
    return {};
  }

  // git 2.39 refuses the end-of-options marker after `checkout`; `switch
  // --detach` takes it and checks out the same way.
  Result<void> detach(const std::filesystem::path& dir, const std::string& revision, std::string_view label) const {
    return step({"switch", "--detach", "--end-of-options", revision}, dir, label);
  }

  const std::filesystem::path& git_dir() const { return m_git_dir; }

 private:
  std::filesystem::path m_git_dir;
  std::string m_url;
};

CacheCheckoutError at(Stage stage, AppError error) { return CacheCheckoutError{std::move(error), stage}; }

// True when `dir` is a repository of its own, not a folder inside another.
// Our clones always hold a `.git` folder; one that is not a working
// repository makes the refresh fail, and the entry is cloned again.
bool is_own_repository(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::symlink_status(dir / ".git", ec).type() == std::filesystem::file_type::directory &&
         std::filesystem::symlink_status(dir / ".git" / "HEAD", ec).type() == std::filesystem::file_type::regular;
}

// Written before a switch in an entry and removed once it is done. Git
// writes the work tree before it moves HEAD: a switch cut short leaves HEAD
// naming the old commit over files partly of the new one, and an entry that
// still holds this file is cloned again rather than trusted.
std::filesystem::path switch_marker(const std::filesystem::path& dir) { return dir / ".git" / "kivo-switching"; }

bool switch_cut_short(const std::filesystem::path& dir) { return platform::fs::exists_here(switch_marker(dir)); }

}  // namespace

std::optional<std::string> detached_head(const std::filesystem::path& dir) {
  Result<std::string> head = platform::fs::read_capped_file(dir / ".git" / "HEAD", 4096);
  if (!head) {
    return std::nullopt;
  }
  std::string_view text = *head;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.starts_with("ref:")) {
    return std::nullopt;
  }
  return std::string(text);
}

// The commit is then present with its tree, and fetching and checking it
// out again would change nothing (a no-op sync would pay two git runs and a
// transfer).
bool stands_at(const std::filesystem::path& dir, const std::string& commit) {
  return !commit.empty() && !switch_cut_short(dir) && detached_head(dir) == commit;
}

namespace {

// What the entry's own configuration says of `origin`, read plainly.
struct PlainOrigin {
  // One `url` line in one `[remote "origin"]` section, nothing quoted or
  // escaped; none on any doubt.
  std::optional<std::string> url;
  // Its `fetch` refspecs, in order; `refspecs_plain` is false on any doubt
  // of what the fetch takes (another key of the section, a value quoted or
  // escaped, an included file).
  std::vector<std::string> refspecs;
  bool refspecs_plain = true;
};

PlainOrigin plain_origin(const std::filesystem::path& dir) {
  PlainOrigin origin;
  Result<std::string> config = platform::fs::read_capped_file(dir / ".git" / "config", 64 * 1024);
  if (!config) {
    origin.refspecs_plain = false;
    return origin;
  }
  bool in_origin = false;
  bool url_plain = true;
  int origins = 0;
  std::string_view rest = *config;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view trimmed = text::trim_white_space(line);
    if (trimmed.starts_with('[')) {
      in_origin = trimmed == "[remote \"origin\"]";
      origins += in_origin ? 1 : 0;
      if (text::ascii_lower(trimmed).starts_with("[include")) {
        origin.refspecs_plain = false;
      }
      continue;
    }
    if (!in_origin || trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(';')) {
      continue;
    }
    std::size_t equals = trimmed.find('=');
    std::string key = text::ascii_lower(text::trim_white_space(trimmed.substr(0, equals)));
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : text::trim_white_space(trimmed.substr(equals + 1));
    bool plain = equals != std::string_view::npos && !value.empty() &&
                 value.find_first_of("\"\\;#") == std::string_view::npos;
    if (key == "url") {
      url_plain = url_plain && plain && !origin.url;
      origin.url = std::string(value);
    } else if (key == "fetch" && plain) {
      origin.refspecs.emplace_back(value);
    } else {
      origin.refspecs_plain = false;
    }
  }
  if (origins != 1 || !url_plain) {
    origin.url.reset();
  }
  origin.refspecs_plain = origin.refspecs_plain && origins == 1;
  return origin;
}

// The lines of the entry's `shallow` file, empty when it has none; none
// when it cannot be read.
std::optional<std::string> shallow_boundaries(const std::filesystem::path& dir) {
  Result<std::string> shallow = platform::fs::read_capped_file(dir / ".git" / "shallow", 16 * 1024 * 1024);
  if (shallow) {
    return std::move(shallow).value();
  }
  return platform::fs::is_missing_file(shallow.error()) ? std::optional<std::string>(std::string()) : std::nullopt;
}

// True when the refresh fetch would leave the entry as it is: what the
// remote lists now is what the entry holds (`refresh_changes_nothing`).
// The listing is this command's one listing of `url`; a failed one, or any
// doubt, is false and the fetch runs.
bool holds_listed_refs(const EntryGit& git, const std::filesystem::path& dir, std::string_view url,
                       RemoteListings& listings) {
  PlainOrigin origin = plain_origin(dir);
  if (origin.url != url || !origin.refspecs_plain) {
    return false;
  }
  // Read from the entry's files where they leave no doubt, before the wait
  // for a listing that may still be running.
  std::optional<std::string> from_files = refs_from_files(dir / ".git");
  Result<std::string_view> listing = listings.listing(url);
  if (!listing) {
    return false;
  }
  Result<std::string> refs =
      from_files ? Result<std::string>(std::move(*from_files))
                 : git.run({"for-each-ref", "--format=%(objectname) %(refname) %(symref)"}, dir, "list cached git refs");
  std::optional<std::string> shallow = shallow_boundaries(dir);
  if (!refs || !shallow) {
    return false;
  }
  return refresh_changes_nothing(*listing, CachedRefs{std::move(origin.refspecs), std::move(refs).value(),
                                                      std::move(*shallow)});
}

Result<void> refresh(const EntryGit& git, const std::filesystem::path& dir, std::string_view url) {
  // The URL asked for now, not the one the entry was first cloned from;
  // set only when it differs.
  if (plain_origin(dir).url != url) {
    KIVO_TRY_VOID(git.step({"remote", "set-url", "--end-of-options", "origin", std::string(url)}, dir,
                           "set cached git source origin"));
  }
  // --force: a tag moved on the server replaces the stale local one.
  return git.step({"fetch", "--depth", "1", "--tags", "--prune-tags", "--force", "origin"}, dir,
                  "fetch cached git source");
}

Result<void> fetch_commit(const EntryGit& git, const std::filesystem::path& dir, const std::string& commit) {
  // Cheapest first; only the last failure is reported.
  if (git.step({"fetch", "--depth", "1", "--end-of-options", "origin", commit}, dir, "fetch cached git commit")) {
    return {};
  }
  if (git.step({"fetch", "--unshallow", "origin"}, dir, "unshallow cached git source for locked commit")) {
    return {};
  }
  return git.step({"fetch", "origin"}, dir, "fetch cached git source for locked commit");
}

void forget_tag_checkouts(std::map<std::string, std::string>* tag_checkouts, const std::filesystem::path& dir) {
  if (tag_checkouts != nullptr) {
    const std::string prefix = dir.string() + '\n';
    std::erase_if(*tag_checkouts, [&](const auto& item) { return item.first.starts_with(prefix); });
  }
}

// Switches the entry's checkout to `revision` between the writing and the
// removal of its switch marker; a marker that cannot be removed only costs
// the next run a clone.
Result<void> switch_entry(const EntryGit& git, const std::filesystem::path& dir, const std::string& revision,
                          std::string_view label) {
  if (Result<platform::fs::EntryStat> marked = platform::fs::write_file_bytes(switch_marker(dir), "", 0644);
      !marked) {
    return std::move(marked).error();
  }
  KIVO_TRY_VOID(git.detach(dir, revision, label));
  std::ignore = platform::fs::remove_path(switch_marker(dir));
  return {};
}

// `tag_checkouts`: what this command's earlier checkouts of a tag left, by
// entry and tag; a tag checked out again while the entry still stands where
// that checkout left it is not checked out again. The tag can only have
// moved by a fetch, and an entry is refreshed once per command, before its
// first checkout.
CheckoutResult update_existing(const EntryGit& git, const std::filesystem::path& dir,
                               const std::optional<std::string>& tag, const std::optional<std::string>& commit,
                               std::map<std::string, std::string>* tag_checkouts) {
  if (commit && !tag && stands_at(dir, *commit)) {
    return dir;
  }
  const std::string tag_key = tag ? dir.string() + '\n' + *tag : std::string();
  if (tag && !commit && tag_checkouts != nullptr) {
    auto found = tag_checkouts->find(tag_key);
    if (found != tag_checkouts->end() && stands_at(dir, found->second)) {
      return dir;
    }
  }
  if (commit) {
    if (Result<void> fetched = fetch_commit(git, dir, *commit); !fetched) {
      return at(Stage::Revision, std::move(fetched).error());
    }
  }
  if (tag) {
    if (Result<void> done = switch_entry(git, dir, *tag, "checkout cached git tag"); !done) {
      return at(Stage::Revision, std::move(done).error());
    }
    if (!commit && tag_checkouts != nullptr) {
      if (std::optional<std::string> head = detached_head(dir)) {
        tag_checkouts->insert_or_assign(tag_key, std::move(*head));
      }
    }
  }
  if (commit) {
    if (Result<void> done = switch_entry(git, dir, *commit, "checkout cached git commit"); !done) {
      return at(Stage::Revision, std::move(done).error());
    }
  }
  if (!tag && !commit) {
    if (Result<void> done = switch_entry(git, dir, "origin/HEAD", "checkout cached git default head"); !done) {
      return at(Stage::Revision, std::move(done).error());
    }
  }
  return dir;
}

// Clones into a temporary sibling, checks the commit out there and moves
// the finished copy into place, replacing a broken entry.
CheckoutResult clone_new(const EntryGit& git, const GitCacheEntry& entry, std::string_view url,
                         const std::optional<std::string>& tag, const std::optional<std::string>& commit) {
  std::filesystem::path path = entry.dir.parent_path() / fmt::format("{}.tmp.{}", entry.name, platform::process::current_pid());
  // Left by a run of this process id that was killed.
  std::ignore = platform::fs::remove_path(path);
  // Removed on every way out but a successful publication.
  platform::fs::TempPath temporary(path);

  std::vector<std::string> args = {"clone"};
  if (!commit) {
    args.insert(args.end(), {"--depth", "1"});
  }
  if (tag) {
    args.insert(args.end(), {"--branch", *tag});
  }
  args.insert(args.end(), {"--end-of-options", std::string(url), path.string()});
  if (Result<void> cloned = git.step(args, git.git_dir(), "clone git source into cache"); !cloned) {
    return at(Stage::Prepare, std::move(cloned).error());
  }
  if (commit) {
    if (Result<void> done = git.detach(path, *commit, "checkout cloned git commit"); !done) {
      return at(Stage::Revision, std::move(done).error());
    }
  }
  if (Result<void> removed = platform::fs::remove_path(entry.dir); !removed) {
    return at(Stage::Prepare, std::move(removed).error());
  }
  if (Result<bool> published = platform::fs::publish_cache_dir(path, entry.dir); !published) {
    return at(Stage::Prepare, std::move(published).error());
  }
  temporary.commit();
  return entry.dir;
}

}  // namespace

Result<GitCacheEntry> git_cache_entry(std::string_view url, const GlobalCache& cache) {
  GitCacheEntry entry;
  entry.key = canonical::canonical_source_id(url);
  KIVO_TRY(entry.name, cache_entry_name(entry.key));
  entry.dir = absolute_path(cache.git_dir()) / entry.name;
  entry.lock = entry.dir;
  entry.lock.replace_extension("lock");
  return entry;
}

Result<CacheCheckout, CacheCheckoutError> checkout_into_cache(std::string_view url,
                                                              const std::optional<std::string>& tag,
                                                              const std::optional<std::string>& commit,
                                                              const GlobalCache& cache) {
  Result<GitCacheEntry> found = git_cache_entry(url, cache);
  if (!found) {
    return at(Stage::Prepare, std::move(found).error());
  }
  GitCacheEntry entry = std::move(found).value();
  Result<fs::FileLock> lock = fs::lock_exclusive(entry.lock);
  if (!lock) {
    return at(Stage::Prepare, std::move(lock).error());
  }
  EntryGit git(entry.dir.parent_path(), url);
  std::string refresh_key = entry.dir.string() + '\n' + std::string(url);
  bool refreshed = cache.refreshed && cache.refreshed->contains(refresh_key);
  bool present = platform::fs::exists_here(entry.dir) && is_own_repository(entry.dir) && !switch_cut_short(entry.dir);
  // The commit is what the checkout gives whatever the refresh finds: the
  // resolution goes on while the listing the refresh waits for runs.
  if (!refreshed && present && commit && !tag && cache.deferred_refreshes && cache.refreshed && cache.listings &&
      cache.listings->started(url) && stands_at(entry.dir, *commit)) {
    std::pair<std::string, std::string> deferred(std::string(url), *commit);
    std::vector<std::pair<std::string, std::string>>& left = *cache.deferred_refreshes;
    if (std::find(left.begin(), left.end(), deferred) == left.end()) {
      left.push_back(std::move(deferred));
    }
    return CacheCheckout{std::move(entry.dir), std::move(lock).value()};
  }
  // No transfer when the fetch would bring nothing: the wanted commit is
  // checked out already (a tag is among the listed refs) and the entry
  // holds every ref its remote lists.
  bool current = present && !refreshed && cache.listings && (!commit || stands_at(entry.dir, *commit)) &&
                 holds_listed_refs(git, entry.dir, url, *cache.listings);
  bool usable = present && (refreshed || current || refresh(git, entry.dir, url));
  if (usable && !refreshed && cache.refreshed) {
    cache.refreshed->insert(std::move(refresh_key));
  }
  // A fetch or a clone may move a tag: what was checked out before says
  // nothing of the entry after it.
  std::map<std::string, std::string>* tag_checkouts = cache.tag_checkouts.get();
  if (!refreshed && !current) {
    forget_tag_checkouts(tag_checkouts, entry.dir);
  }
  CheckoutResult done = usable ? update_existing(git, entry.dir, tag, commit, tag_checkouts)
                               : clone_new(git, entry, url, tag, commit);
  // A clone is as fresh as a fetch would make it: the other dependencies
  // on the entry are not fetched again. One that wants what the clone
  // lacks fails its checkout, then fetches and tries again, below.
  if (done && !usable && cache.refreshed) {
    cache.refreshed->insert(refresh_key);
  }
  if (done && !usable && tag && !commit && tag_checkouts != nullptr) {
    // A clone of the tag stands at it.
    if (std::optional<std::string> head = detached_head(entry.dir)) {
      tag_checkouts->insert_or_assign(entry.dir.string() + '\n' + *tag, std::move(*head));
    }
  }
  // Another process may have replaced the entry since this command fetched
  // it, or left it at odds with its refs: a checkout that fails without a
  // fetch of its own gets one and a retry.
  if (!done && usable && (refreshed || current)) {
    forget_tag_checkouts(tag_checkouts, entry.dir);
    done = refresh(git, entry.dir, url) ? update_existing(git, entry.dir, tag, commit, tag_checkouts)
                                        : clone_new(git, entry, url, tag, commit);
  }
  if (!done) {
    return std::move(done).error();
  }
  return CacheCheckout{std::move(done).value(), std::move(lock).value()};
}

bool settle_deferred_refreshes(const GlobalCache& cache) {
  if (!cache.deferred_refreshes) {
    return true;
  }
  std::vector<std::pair<std::string, std::string>> deferred = std::move(*cache.deferred_refreshes);
  cache.deferred_refreshes->clear();
  GlobalCache now = cache;
  now.deferred_refreshes = nullptr;
  for (const auto& [url, commit] : deferred) {
    Result<GitCacheEntry> entry = git_cache_entry(url, cache);
    if (!entry) {
      return false;
    }
    // Refreshed since by a checkout that could not wait: the entry may
    // stand elsewhere now, as that checkout wanted.
    if (cache.refreshed && cache.refreshed->contains(entry->dir.string() + '\n' + url)) {
      continue;
    }
    if (!checkout_into_cache(url, std::nullopt, commit, now)) {
      return false;
    }
  }
  return true;
}

Result<std::filesystem::path> git_checkout_into_cache(std::string_view url, const std::optional<std::string>& tag,
                                                      const std::optional<std::string>& commit,
                                                      const GlobalCache& cache) {
  Result<CacheCheckout, CacheCheckoutError> done = checkout_into_cache(url, tag, commit, cache);
  if (!done) {
    return std::move(done).error().error;
  }
  return std::move(done->dir);
}

}  // namespace kivo::source
