/*
 * Finds installed agents and skills across a project root and an optional fallback root.
 * `content_roots` fixes the search order, and `locate_in_roots` applies it to a relative path by
 * looking at the disk. `list_installed` walks each root's lock file and keeps an output only if
 * that same lookup leads back to it, so the listing and the path functions agree on which root
 * provides a name. The lookup functions need at least one root, with the current project first.
 */
#include "content/installed.hpp"

#include <system_error>

#include "lock/load.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "text/unicode.hpp"

namespace kivo::content {
namespace {

// The error-code overload returns false when the path cannot be examined, so such a path counts as
// absent instead of throwing.
bool installed_path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::filesystem::path agent_relative(std::string_view name) {
  return std::filesystem::path("agents") / (std::string(name) + ".md");
}

std::filesystem::path skill_relative(std::string_view name) {
  return std::filesystem::path("skills") / std::string(name) / "SKILL.md";
}

// The item name an installed output's path gives: a skill's directory name,
// an agent's file stem; none when it is not UTF-8.
std::optional<std::string> installed_name(const std::filesystem::path& path, types::ItemKind kind) {
  std::filesystem::path last = path.filename();
  // A path with a trailing slash has an empty last component: for "skills/x/" the parent is
  // "skills/x", which gives "x".
  if (last.empty()) {
    last = path.parent_path().filename();
  }
  // A skill's directory name is kept whole, dots included. An agent's name loses only its last
  // extension, so "a.b.md" gives "a.b".
  std::string name = kind == types::ItemKind::Skill ? last.string() : last.stem().string();
  if (!text::is_valid_utf8(name)) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  // `canonical` needs the path to exist, so a directory not yet created continues to the steps
  // below.
  if (!error) {
    return canonical;
  }
  if (path.is_absolute()) {
    return path;
  }
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) {
    return path;
  }
  return current / path;
}

std::vector<ContentRoot> content_roots(const std::filesystem::path& project_root,
                                       const std::optional<std::filesystem::path>& fallback_root) {
  std::vector<ContentRoot> roots;
  roots.push_back(ContentRoot{absolute_path(project_root), false});
  if (fallback_root) {
    std::filesystem::path fallback = absolute_path(*fallback_root);
    std::error_code error;
    // Both sides went through `absolute_path`, so a symlink or relative spelling of an existing
    // current project is recognised as the same directory. A failed file check counts as no
    // manifest.
    if (fallback != roots.front().path && std::filesystem::is_regular_file(fallback / "kivo.toml", error)) {
      roots.push_back(ContentRoot{std::move(fallback), true});
    }
  }
  return roots;
}

std::filesystem::path locate_in_roots(const std::vector<ContentRoot>& roots, const std::filesystem::path& relative) {
  std::filesystem::path first = paths::StoreLayout(roots.front().path).root() / relative;
  if (roots.size() == 1 || installed_path_exists(first)) {
    return first;
  }
  std::filesystem::path second = paths::StoreLayout(roots[1].path).root() / relative;
  // When neither file exists the first root's path is returned, so a caller's result may name a
  // file that is not there.
  return installed_path_exists(second) ? second : first;
}

std::filesystem::path agent_path(const std::vector<ContentRoot>& roots, std::string_view name) {
  return locate_in_roots(roots, agent_relative(name));
}

std::filesystem::path skill_path(const std::vector<ContentRoot>& roots, std::string_view name) {
  return locate_in_roots(roots, skill_relative(name));
}

Result<InstalledListing> list_installed(const std::vector<ContentRoot>& roots, types::ItemKind kind) {
  InstalledListing listing;
  // Returns before any lock is loaded, so an unreadable lock cannot fail a request for other
  // kinds.
  if (kind != types::ItemKind::Agent && kind != types::ItemKind::Skill) {
    return listing;
  }
  for (const ContentRoot& root : roots) {
    Result<lock::LockFile> loaded = lock::load(root.path);
    if (!loaded) {
      if (!root.is_fallback) {
        return std::move(loaded).error();
      }
      listing.warnings.push_back("skipping fallback content from " + root.path.string() + ": " +
                                 loaded.error().message());
      continue;
    }
    const std::filesystem::path store = paths::StoreLayout(root.path).root();
    for (const auto& [key, item] : loaded->items) {
      if (item.kind != kind) {
        continue;
      }
      for (const lock::OutputRecord& output : item.outputs) {
        const std::string* checksum = output.state.installed_checksum();
        // Skips outputs written to other target roots, whose paths would not lie under `store`,
        // and those with no installed checksum to report.
        if (output.target_root != paths::StoreLayout::k_root_name || checksum == nullptr) {
          continue;
        }
        std::filesystem::path path = paths::join_forward_slash(store, output.dest_path.str());
        std::optional<std::string> name = installed_name(path, kind);
        if (!name) {
          continue;
        }
        // The lookup works on files, so a skill is compared by its `SKILL.md`, while `path` stays
        // the directory that is listed.
        std::filesystem::path own = kind == types::ItemKind::Skill ? path / "SKILL.md" : path;
        std::filesystem::path located =
            kind == types::ItemKind::Skill ? skill_path(roots, *name) : agent_path(roots, *name);
        // If both roots have agent "x", the lookup gives the first root's file and the fallback's
        // entry is dropped. An output nested deeper, such as "agents/sub/x.md", is dropped too,
        // because the lookup for "x" gives "agents/x.md". A current project's output whose file is
        // missing stays listed unless the fallback has that file.
        if (located != own) {
          continue;
        }
        listing.items.push_back(InstalledItem{item.source, item.source_checksum, *checksum, output.dest_path.str(),
                                              item.version, item.kind, root.is_fallback, std::move(path)});
      }
    }
  }
  return listing;
}

}  // namespace kivo::content
