/*
 * Gives resolver tests a source of packages without git or a network. A test first fills it
 * through release, commit, ref and lose, and the code under test then calls the overridden
 * methods. Tags and refs lead to a commit id, and the three fetches pass that id through reach,
 * which turns it into a folder or an error. Local paths and manifests go through the real checks
 * and the real loader.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/source_manifest.hpp"
#include "resolve/source_provider.hpp"
#include "source/local_path.hpp"
#include "support/temp_dir.hpp"

// A source provider over in-memory repositories whose trees are real
// folders: each release and commit has its own folder, so manifests,
// discovery and front matter are read from disk. Every listing and fetch is
// logged, with the commit hint a fetch was given.
namespace kivo::resolve::fake {

using Files = std::map<std::string, std::string>;

// A package manifest: `[package]` with optional engine requirements, then
// the given `[dependencies]` lines.
inline std::string manifest(const std::string& name, const std::string& dependencies = "",
                            const std::string& requires_kivo = "") {
  // The version in the manifest stays 0.1.0 under any tag; what a listing reports comes from the
  // tag alone.
  std::string text = fmt::format("[package]\nname = \"{}\"\nversion = \"0.1.0\"\n", name);
  if (!requires_kivo.empty()) {
    text += fmt::format("requires-kivo = \"{}\"\n", requires_kivo);
  }
  // The engine line has to come before this header, since a TOML key belongs to the table opened
  // last. The caller's lines come last and may open further tables.
  return text + "[dependencies]\n" + dependencies;
}

class FakeSourceProvider : public SourceProvider {
 public:
  // Trees go under `root`; relative local paths are taken from `project_root`.
  FakeSourceProvider(std::filesystem::path root, std::filesystem::path project_root)
      : m_root(std::move(root)), m_project_root(std::move(project_root)) {}

  // A tag of `url` at a new commit holding `files`, named `id` or else
  // "{url's last segment}-{tag}".
  std::string release(const std::string& url, const std::string& tag, const Files& files = {}, std::string id = "") {
    // A url ending in `/tools` with the tag `v1.0.0` gives `tools-v1.0.0`. Without a slash rfind
    // returns npos, npos + 1 wraps to 0, and the whole url is used.
    if (id.empty()) {
      id = fmt::format("{}-{}", url.substr(url.rfind('/') + 1), tag);
    }
    commit(url, id, files);
    // One leading `v` is dropped for parsing only, so `v1.2.0` counts as 1.2.0 while the stored
    // tag keeps its spelling. The rest must be a valid version, because the result is used without
    // a check.
    auto version = semver::parse_version(tag.starts_with("v") ? tag.substr(1) : tag);
    m_tags[url].push_back(AvailableVersion{tag, id, *version});
    return id;
  }
  // A commit of `url` holding `files`, reachable by `fetch_locked`.
  std::string commit(const std::string& url, const std::string& id, const Files& files = {}) {
    std::filesystem::path tree = m_root / id;
    std::filesystem::create_directories(tree);
    for (const auto& [path, text] : files) {
      test::write_file(tree / path, text);
    }
    // Ids are shared by all urls, and reach does not check which url an id was made for. Two
    // repositories therefore need different ids, or they would write into one folder.
    m_commits[id] = tree;
    // Makes the url known even without a tag, so listing it gives an empty list and not
    // `repository not found`. Tags already there are kept.
    m_tags.try_emplace(url);
    return id;
  }
  // A ref of `url` naming `id`; `version` is what the fetch reports for it.
  void ref(const std::string& url, const std::string& name, const std::string& id,
           std::optional<semver::Version> version = std::nullopt) {
    // A second call with the same name moves the ref. The id is not checked here; an unknown one
    // shows up as an error in the fetch.
    m_refs[url][name] = RefEntry{id, std::move(version)};
  }
  // A commit the remote lost: fetching it is `LockedCommitUnreachable`.
  void lose(const std::string& id) { m_lost.insert(id); }
  // Works for a lost commit too, since lose leaves the folder alone. An id that was never added
  // throws std::out_of_range.
  std::filesystem::path tree(const std::string& id) const { return m_commits.at(id); }

  std::vector<std::string>& log() const { return m_log; }

  Result<std::vector<AvailableVersion>> list_versions(std::string_view url) const override {
    // Logged before the lookup, as in the fetches, so failed calls appear in the log as well.
    m_log.push_back(fmt::format("list {}", url));
    auto found = m_tags.find(std::string(url));
    if (found == m_tags.end()) {
      return AppError::Git{"git ls-remote", "repository not found"};
    }
    std::vector<AvailableVersion> sorted = found->second;
    // Sorts a copy in ascending order, so the tags themselves stay in the order of release. Equal
    // versions, such as `v1.0.0` and `1.0.0`, keep that order too.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AvailableVersion& a, const AvailableVersion& b) { return a.version < b.version; });
    return sorted;
  }

  Result<FetchedSource> fetch_version(std::string_view url, std::string_view version, const source::SourceName& name,
                                      const std::optional<std::string>& locked_commit,
                                      Diagnostics& /*diagnostics*/) const override {
    m_log.push_back(fmt::format("version {} {} hint={}", url, version, locked_commit.value_or("none")));
    auto found = m_tags.find(std::string(url));
    if (found != m_tags.end()) {
      for (const AvailableVersion& tag : found->second) {
        if (tag.tag == version) {
          // A locked commit takes precedence over the one the tag names, so the result can pair
          // the tag with another commit. If the locked one is lost the fetch fails; it does not
          // fall back to the tag's commit.
          std::string id = locked_commit.value_or(tag.commit);
          KIVO_TRY(std::filesystem::path at, reach(url, id));
          return FetchedSource{source::ResolvedRef{name, tag.version, tag.tag, id, at}, std::nullopt};
        }
      }
    }
    // An unknown url ends here as well, with the same message as an unknown tag.
    return AppError::Source{name, fmt::format("version tag `{}` not found", version)};
  }

  Result<FetchedSource> fetch_ref(std::string_view url, std::string_view ref, const source::SourceName& name,
                                  const std::optional<std::string>& locked_commit,
                                  Diagnostics& /*diagnostics*/) const override {
    m_log.push_back(fmt::format("ref {} {} hint={}", url, ref, locked_commit.value_or("none")));
    auto refs = m_refs.find(std::string(url));
    if (refs == m_refs.end() || !refs->second.contains(std::string(ref))) {
      return AppError::Git{"git ls-remote", fmt::format("ref `{}` not found", ref)};
    }
    const RefEntry& entry = refs->second.at(std::string(ref));
    // The hint is only logged here: the commit comes from the ref as it stands now, even if
    // another was locked.
    KIVO_TRY(std::filesystem::path at, reach(url, entry.commit));
    return FetchedSource{source::ResolvedRef{name, entry.version, std::nullopt, entry.commit, at}, std::nullopt};
  }

  Result<FetchedSource> fetch_locked(std::string_view url, const std::string& commit, const source::SourceName& name,
                                     Diagnostics& /*diagnostics*/) const override {
    m_log.push_back(fmt::format("locked {} {}", url, commit));
    KIVO_TRY(std::filesystem::path at, reach(url, commit));
    // A bare commit has neither a version nor a tag, so both stay empty even when a release made
    // it.
    return FetchedSource{source::ResolvedRef{name, std::nullopt, std::nullopt, commit, at}, std::nullopt};
  }

  Result<source::ResolvedRef> locate_path(const std::filesystem::path& path, const source::SourceName& name,
                                          Diagnostics& /*diagnostics*/) const override {
    m_log.push_back(fmt::format("path {}", path.string()));
    return source::check_local_source_dir(path, m_project_root, name);
  }

  Result<std::optional<config::SourceManifest>> read_manifest(const std::filesystem::path& package_root,
                                                              Diagnostics& diagnostics) const override {
    KIVO_TRY(config::SourceManifestLoad load, config::load_source_manifest(package_root));
    // Passes the loader's diagnostics on to the caller's list; the manifest itself may be absent
    // without that being an error.
    diagnostic::extend(diagnostics, std::move(load.diagnostics));
    return std::move(load.manifest);
  }

 private:
  struct RefEntry {
    std::string commit;
    std::optional<semver::Version> version;
  };

  Result<std::filesystem::path> reach(std::string_view url, const std::string& id) const {
    auto found = m_commits.find(id);
    // A commit that was never added gives the same error as a lost one, so a mistyped id in a test
    // looks like a lost commit.
    if (m_lost.contains(id) || found == m_commits.end()) {
      return AppError::LockedCommitUnreachable{id, std::string(url)};
    }
    return found->second;
  }

  std::filesystem::path m_root;
  std::filesystem::path m_project_root;
  std::map<std::string, std::vector<AvailableVersion>> m_tags;
  std::map<std::string, std::filesystem::path> m_commits;
  std::map<std::string, std::map<std::string, RefEntry>> m_refs;
  std::set<std::string> m_lost;
  // Mutable because the interface's methods are const and still have to record their calls. log()
  // hands out this very list, so a test can clear it between two steps.
  mutable std::vector<std::string> m_log;
};

}  // namespace kivo::resolve::fake
