/*
 * Walks a package's folders breadth first and collects items from those whose names mark them as
 * holding agents, skills, hooks or bootstrap documents. Each queued folder carries its path
 * relative to the root and its depth; a list of depths runs beside the raw items and must change
 * in step with them. After the walk, items in places left out are dropped, then the shallowest
 * level is kept, then a root "SKILL.md" is considered, and that order decides the result. The
 * package tree answers what a path is, following links only inside the root. The functions at the
 * end use the same collectors without walking.
 */
#include "discover/discover.hpp"
#include "discover/package_tree.hpp"

#include "paths/containment.hpp"
#include "text/unicode.hpp"
#include "tomlio/parse.hpp"

#include <algorithm>
#include <array>
#include <deque>

namespace kivo::discover {
namespace {

using platform::fs::EntryKind;

// The root has depth 0. Files in "a/b/c/d/agents" (depth 5) are still found; "a/b/c/d/e/agents" is
// never queued.
constexpr std::size_t k_max_walk_depth = 5;
constexpr std::array<std::string_view, 4> k_unwalked_names = {"dist", "build", "__pycache__", "node_modules"};

bool is_walkable_root(const std::filesystem::path& path) {
  std::error_code ec;
  // Links are followed, so a linked root counts. A failed look counts as no directory, and the
  // callers then return an empty result instead of an error.
  return platform::fs::stat_entry(path, ec).kind == EntryKind::directory && !ec;
}

// The names are matched exactly: "build" is passed over, "Build" is entered.
bool walked_into(std::string_view name) {
  if (!text::is_valid_utf8(name) || name.starts_with('.')) {
    return false;
  }
  return std::find(k_unwalked_names.begin(), k_unwalked_names.end(), name) == k_unwalked_names.end();
}

// The `name` string of a hook's manifest, else its directory's name; a
// manifest that does not parse is for the hook compiler to report.
std::string hook_name(const std::string& text, std::string dir_name) {
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(text);
  if (document && document->is_table()) {
    // A `name` of another type counts as none; an empty string is taken as it stands.
    if (const tomlio::Value* name = document->find("name"); name != nullptr && name->is_string()) {
      return name->as_string();
    }
  }
  return dir_name;
}

// The resolved paths a walk of `root` must not read: those of `left_out`
// that lie below it.
std::vector<std::filesystem::path> left_out_below(const std::filesystem::path& resolved_root,
                                                  std::span<const std::filesystem::path> left_out) {
  std::vector<std::filesystem::path> below;
  for (const std::filesystem::path& path : left_out) {
    // An entry that holds the root is dropped, as keeping it would put every item in a place left
    // out.
    if (!paths::lies_within(resolved_root, path)) {
      below.push_back(path);
    }
  }
  return below;
}

bool lies_in_any(const std::filesystem::path& resolved, const std::vector<std::filesystem::path>& places) {
  return std::any_of(places.begin(), places.end(),
                     [&](const std::filesystem::path& place) { return paths::lies_within(resolved, place); });
}

// Where the listed entry `entry` of the directory resolved at `resolved_dir`
// leads: only a link needs the file system asked.
std::filesystem::path resolved_entry(const std::filesystem::path& resolved_dir, const ListedPath& entry) {
  if (entry.kind != EntryKind::directory) {
    return paths::resolve_as_created(entry.path);
  }
  // Right only because `resolved_dir` is itself resolved; the walk hands each folder's resolved
  // path down to its children.
  return resolved_dir / entry.path.filename();
}

Result<void> collect_root_hooks(const detail::PackageTree& tree, std::vector<DiscoveredItem>& out,
                                detail::SeenPaths& seen) {
  KIVO_TRY(std::vector<std::filesystem::path> dirs, tree.hook_dirs());
  for (const std::filesystem::path& dir : dirs) {
    // `hook_dirs` gives paths joined to the root, while items carry relative ones.
    KIVO_TRY(std::filesystem::path rel, ensure_under_root(tree.root(), dir));
    rel = normalize_rel_path(rel);
    if (!seen.insert(rel).second) {
      continue;
    }
    std::string dir_name = detail::utf8_name(dir);
    if (dir_name.starts_with('.')) {
      continue;
    }
    // A manifest that cannot be read ends the whole walk with an error; one that merely does not
    // parse costs only its name.
    KIVO_TRY(std::string text, read_text_file(dir / "hook.toml"));
    out.push_back(DiscoveredItem{types::ItemKind::Hook, hook_name(text, std::move(dir_name)), std::move(rel)});
  }
  return {};
}

}  // namespace

namespace detail {

Result<PackageTree> PackageTree::open(const std::filesystem::path& root) {
  Result<platform::fs::TreeBounds> bounds = platform::fs::TreeBounds::of(root);
  if (!bounds) {
    return error::generic_io(std::move(bounds).error());
  }
  return PackageTree(root, std::move(bounds).value());
}

// Tells what a path is in three steps: look at the entry itself, follow it if it is a link, then
// look at the target. A link leading out of the root or nowhere reads as missing, so callers need
// no link checks of their own.
EntryKind PackageTree::kind(const std::filesystem::path& path) const {
  std::error_code ec;
  platform::fs::EntryStat entry = platform::fs::lstat_entry(path, ec);
  if (ec) {
    return EntryKind::missing;
  }
  if (entry.kind != EntryKind::link) {
    return entry.kind;
  }
  platform::fs::TreeBounds::Followed followed = m_bounds.follow(path);
  if (followed.where != platform::fs::TreeBounds::Where::inside) {
    return EntryKind::missing;
  }
  // The kind is now the target's, so a link to a directory inside the package counts as a
  // directory.
  entry = platform::fs::stat_entry(followed.target, ec);
  return ec ? EntryKind::missing : entry.kind;
}

EntryKind PackageTree::listed_kind(const ListedPath& entry) const {
  return entry.kind == EntryKind::link ? kind(entry.path) : entry.kind;
}

Result<void> PackageTree::agents_in(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out,
                                    SeenPaths& seen) const {
  std::filesystem::path dir = full(rel);
  // A package need not have the folder, so its absence adds nothing and is no error.
  if (!is_dir(dir)) {
    return {};
  }
  KIVO_TRY(std::vector<ListedPath> entries, list_dir_sorted(dir));
  // A folder that can be read but not searched, or whose entries' paths are
  // too long to look at, lists files that were never agents: the listing's
  // kinds are taken once a regular file in it has been looked at by path.
  bool looked_at = false;
  for (const ListedPath& entry : entries) {
    // The match is exact, so "review.MD" is passed over, and so is a file called just ".md", which
    // has no extension to `std::filesystem`.
    if (entry.path.extension() != ".md") {
      continue;
    }
    // With three readable files only the first is looked at by path. While such looks fail,
    // `looked_at` stays false and each further regular file is looked at too, so none slips in by
    // its listed kind.
    EntryKind found = entry.kind == EntryKind::regular && !looked_at ? kind(entry.path) : listed_kind(entry);
    if (found == EntryKind::regular) {
      looked_at = true;
      add_agent_file(rel / entry.path.filename(), out, seen);
    }
  }
  return {};
}

// Shared by skills and bootstrap documents, which differ only in their kind and in the marker file
// a directory must hold.
Result<void> PackageTree::marked_dirs_in(const std::filesystem::path& rel, types::ItemKind kind, const char* marker,
                                         std::vector<DiscoveredItem>& out, SeenPaths& seen) const {
  std::filesystem::path dir = full(rel);
  if (!is_dir(dir)) {
    return {};
  }
  KIVO_TRY(std::vector<ListedPath> entries, list_dir_sorted(dir));
  for (const ListedPath& entry : entries) {
    std::string name = entry.path.filename().string();
    // A name that is not UTF-8 is not tested for the leading dot and goes on.
    if (text::is_valid_utf8(name) && name.starts_with('.')) {
      continue;
    }
    if (listed_kind(entry) == EntryKind::directory) {
      add_marked_dir(rel / entry.path.filename(), kind, marker, out, seen);
    }
  }
  return {};
}

Result<void> PackageTree::skills_in(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out,
                                    SeenPaths& seen) const {
  return marked_dirs_in(rel, types::ItemKind::Skill, "SKILL.md", out, seen);
}

Result<void> PackageTree::bootstrap_docs_in(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out,
                                            SeenPaths& seen) const {
  return marked_dirs_in(rel, types::ItemKind::BootstrapDoc, "BOOTSTRAP.md", out, seen);
}

void PackageTree::add_agent_file(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out,
                                 SeenPaths& seen) const {
  std::filesystem::path path = normalize_rel_path(rel);
  // The normalized path is the key, so two spellings that differ only in extra separators count
  // once.
  if (!seen.insert(path).second) {
    return;
  }
  std::string stem = path.stem().string();
  if (!text::is_valid_utf8(stem)) {
    stem.clear();
  }
  out.push_back(DiscoveredItem{types::ItemKind::Agent, std::move(stem), std::move(path)});
}

void PackageTree::add_marked_dir(const std::filesystem::path& rel, types::ItemKind kind, const char* marker,
                                 std::vector<DiscoveredItem>& out, SeenPaths& seen) const {
  std::filesystem::path path = normalize_rel_path(rel);
  // The path is noted before the marker is looked for, so a directory without one is not examined
  // again through the same set.
  if (!seen.insert(path).second) {
    return;
  }
  if (is_regular(full(path) / marker)) {
    // Braced values are evaluated left to right, so the name is read before `path` is moved away.
    // Reordering them would read a moved-from path.
    out.push_back(DiscoveredItem{kind, utf8_name(path), std::move(path)});
  }
}

void PackageTree::add_skill_dir(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out,
                                SeenPaths& seen) const {
  add_marked_dir(rel, types::ItemKind::Skill, "SKILL.md", out, seen);
}

void PackageTree::add_bootstrap_dir(const std::filesystem::path& rel, std::vector<DiscoveredItem>& out,
                                    SeenPaths& seen) const {
  add_marked_dir(rel, types::ItemKind::BootstrapDoc, "BOOTSTRAP.md", out, seen);
}

// Gives full paths, unlike the collectors above, because its callers go on to open the manifests.
Result<std::vector<std::filesystem::path>> PackageTree::hook_dirs() const {
  std::filesystem::path hooks = m_root / "hooks";
  std::vector<std::filesystem::path> dirs;
  if (!is_dir(hooks)) {
    return dirs;
  }
  KIVO_TRY(std::vector<ListedPath> entries, list_dir_sorted(hooks));
  for (ListedPath& entry : entries) {
    std::string name = entry.path.filename().string();
    if (text::is_valid_utf8(name) && name.starts_with('.')) {
      continue;
    }
    if (listed_kind(entry) == EntryKind::directory && is_regular(entry.path / "hook.toml")) {
      dirs.push_back(std::move(entry.path));
    }
  }
  return dirs;
}

// Empty stands for no usable name: the walk then matches no collecting folder, and a skill gets
// its fallback name.
std::string utf8_name(const std::filesystem::path& path) {
  std::optional<std::string> name = final_component(path);
  if (!name || !text::is_valid_utf8(*name)) {
    return {};
  }
  return *name;
}

}  // namespace detail

Result<LayoutWalk> walk_layout(const std::filesystem::path& root, const std::optional<std::string>& source_name,
                               std::span<const std::filesystem::path> left_out) {
  LayoutWalk walk;
  std::vector<DiscoveredItem>& raw = walk.items;
  // Must come before the tree is opened, so that a root that is no directory gives no items
  // instead of an error.
  if (!is_walkable_root(root)) {
    return walk;
  }
  KIVO_TRY(detail::PackageTree tree, detail::PackageTree::open(root));
  // Resolved paths are followed only when something is left out.
  const std::filesystem::path resolved_root = left_out.empty() ? root : paths::resolve_as_created(root);
  const std::vector<std::filesystem::path> unread = left_out_below(resolved_root, left_out);

  struct Queued {
    std::filesystem::path rel;
    std::size_t depth = 0;
    std::filesystem::path resolved;  // only when something is left out
  };
  std::deque<Queued> queue;
  queue.push_back(Queued{{}, 0, resolved_root});
  // `depths[i]` is the depth of the folder in which `raw[i]` was found.
  std::vector<std::size_t> depths;
  detail::SeenPaths agents;
  detail::SeenPaths skills;
  detail::SeenPaths hooks;
  detail::SeenPaths bootstrap;
  while (!queue.empty()) {
    Queued next = std::move(queue.front());
    queue.pop_front();
    std::filesystem::path dir = tree.full(next.rel);
    // The root goes by its own directory name, so a package directory called "skills" has its
    // direct subfolders tried as skills at depth 0.
    std::string name = detail::utf8_name(next.rel.empty() ? root : next.rel);
    // Only "hooks" directly below the root collects; "x/hooks" matches no branch and is merely
    // walked through.
    if (name == "hooks" && next.rel == "hooks") {
      KIVO_TRY_VOID(collect_root_hooks(tree, raw, hooks));
    } else if (name == "bootstrap") {
      KIVO_TRY_VOID(tree.bootstrap_docs_in(next.rel, raw, bootstrap));
    } else if (name == "agents") {
      KIVO_TRY_VOID(tree.agents_in(next.rel, raw, agents));
    } else if (name == "skills") {
      KIVO_TRY_VOID(tree.skills_in(next.rel, raw, skills));
    }
    // Only items added by this folder get its depth, as `resize` leaves earlier entries alone:
    // going from two items to five at depth 1 appends three 1s.
    depths.resize(raw.size(), next.depth);
    // The test stands after the collecting, so the deepest folders still give their items but
    // queue no children.
    if (next.depth == k_max_walk_depth) {
      continue;
    }
    // A collecting folder is walked into as well: "skills/x/agents" is visited at depth 3, and its
    // agents fall to the depth rule if "skills" itself gave a skill at depth 1.
    Result<std::vector<ListedPath>> entries = list_dir_sorted(dir);
    if (!entries) {
      // A folder entered on its listed kind alone may be one whose path
      // cannot be looked at (its parent not searchable, the path too long):
      // such a folder was never entered.
      if (!next.rel.empty() && !tree.is_dir(dir)) {
        continue;
      }
      // The root, or a folder that really is a directory, could not be listed: the walk fails
      // instead of returning part of the items.
      return std::move(entries).error();
    }
    for (const ListedPath& entry : *entries) {
      // The name is tested first, so a link with an unwalked name is never followed.
      if (!walked_into(entry.path.filename().string()) || tree.listed_kind(entry) != EntryKind::directory) {
        continue;
      }
      std::filesystem::path resolved;
      if (!unread.empty()) {
        resolved = resolved_entry(next.resolved, entry);
        if (lies_in_any(resolved, unread)) {
          continue;
        }
      }
      // Adding at the back and taking from the front visits every folder of one depth before the
      // next, so the first agent or skill found is also among the shallowest ones.
      queue.push_back(Queued{next.rel / entry.path.filename(), next.depth + 1, std::move(resolved)});
    }
  }
  // An item linked in from a place left out is not read either.
  if (!unread.empty()) {
    // Closes the gaps in both lists together. With the middle of three items left out, the third
    // moves to slot 1 and both lists shrink to two; the `kept != i` test avoids moving an item
    // onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (!lies_in_any(paths::resolve_as_created(tree.full(raw[i].path)), unread)) {
        if (kept != i) {
          raw[kept] = std::move(raw[i]);
          depths[kept] = depths[i];
        }
        ++kept;
      }
    }
    raw.resize(kept);
    depths.resize(kept);
  }

  // Searched before the depth rule, so an agent at depth 2 that a bootstrap document at depth 1
  // pushes out still keeps the root "SKILL.md" from being a skill.
  auto first_agent_or_skill = std::find_if(raw.begin(), raw.end(), [](const DiscoveredItem& item) {
    return item.kind == types::ItemKind::Agent || item.kind == types::ItemKind::Skill;
  });
  const bool root_skill = tree.is_regular(root / "SKILL.md");
  if (root_skill && first_agent_or_skill != raw.end()) {
    std::filesystem::path folder = first_agent_or_skill->path.parent_path();
    walk.root_skill_passed_over_for = folder.empty() ? std::filesystem::path(".") : std::move(folder);
  }
  // Taken now because replacing `raw` below invalidates the iterator.
  const bool agent_or_skill = first_agent_or_skill != raw.end();
  if (!raw.empty()) {
    // Needs at least one item, hence the test above. Every kind counts: depths 1, 1, 2 keep the
    // first two items, even if those are hooks and the third an agent.
    std::size_t shallowest = *std::min_element(depths.begin(), depths.end());
    std::vector<DiscoveredItem> kept;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (depths[i] == shallowest) {
        kept.push_back(std::move(raw[i]));
      }
    }
    raw = std::move(kept);
  }
  if (!agent_or_skill && root_skill) {
    // Added after the depth rule, so the root skill neither sets the shallowest level nor is
    // dropped by it, and root hooks at depth 1 stay beside it.
    raw.push_back(DiscoveredItem{types::ItemKind::Skill, skill_name_or_dir(root, source_name), "."});
  }
  return walk;
}

Result<std::vector<DiscoveredItem>> from_manifest(const std::filesystem::path& root,
                                                  const std::optional<std::string>& source_name) {
  KIVO_TRY(LayoutWalk walk, walk_layout(root, source_name, {}));
  return std::move(walk.items);
}

Result<std::vector<std::filesystem::path>> hook_manifest_paths(const std::filesystem::path& root) {
  if (!is_walkable_root(root)) {
    return std::vector<std::filesystem::path>();
  }
  KIVO_TRY(detail::PackageTree tree, detail::PackageTree::open(root));
  return tree.hook_dirs();
}

Result<AgentsAndSkills> agents_and_skills(const std::filesystem::path& root) {
  AgentsAndSkills out;
  if (!is_walkable_root(root)) {
    return out;
  }
  KIVO_TRY(detail::PackageTree tree, detail::PackageTree::open(root));
  detail::SeenPaths agents_seen;
  detail::SeenPaths skills_seen;
  KIVO_TRY_VOID(tree.agents_in("agents", out.agents, agents_seen));
  KIVO_TRY_VOID(tree.skills_in("skills", out.skills, skills_seen));
  for (std::vector<DiscoveredItem>* list : {&out.agents, &out.skills}) {
    for (DiscoveredItem& item : *list) {
      // From here on the paths include the root, unlike those of the other item lists.
      item.path = root / item.path;
    }
    // Listing order is by file name and not by item name: "a-b.md" is listed before "a.md", yet
    // the name "a" sorts before "a-b".
    detail::sort_items(*list);
  }
  return out;
}

std::string skill_name_or_dir(const std::filesystem::path& dir, const std::optional<std::string>& explicit_name) {
  if (explicit_name) {
    return *explicit_name;
  }
  // "/" or a path ending in ".." has no usable last part and takes the fallback.
  std::string name = detail::utf8_name(dir);
  return name.empty() ? "unknown-skill" : name;
}

}  // namespace kivo::discover
