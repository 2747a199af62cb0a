/*
 * Discovers the items of a package by joining what `from_manifest` yields with what the JSON
 * manifests under `.claude-plugin` point to. `from_conventions` works in stages: path texts are
 * collected from both manifests, each is checked against the package root and made relative,
 * repeats are dropped, and the rest is expanded into items through one `PackageTree`. The check
 * comes before the expansion, which sees relative paths and not the manifest text. Two further
 * functions supply wording for messages: where items are looked for, and which marketplace plugins
 * are named by a source that is not followed.
 */
#include "discover/discover.hpp"
#include "discover/package_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"

namespace kivo::discover {
namespace {

// The text stays unnormalized because `checked_path` quotes it in its errors, so users see the
// spelling from their own manifest.
struct ManifestPath {
  std::string text;  // as written
  types::ItemKind kind = types::ItemKind::Agent;
};

struct PathMember {
  std::string_view member;
  types::ItemKind kind;
};

// Every member is read, in this order, not only the first present one.
constexpr std::array<PathMember, 8> k_path_members = {{
    {"skills", types::ItemKind::Skill},
    {"skill_paths", types::ItemKind::Skill},
    {"skillPaths", types::ItemKind::Skill},
    {"agents", types::ItemKind::Agent},
    {"agent_paths", types::ItemKind::Agent},
    {"agentPaths", types::ItemKind::Agent},
    {"bootstrapDocs", types::ItemKind::BootstrapDoc},
    {"bootstrap_docs", types::ItemKind::BootstrapDoc},
}};

// `plugin.json` is read first, so its entries come first and, when both files name the same path
// and kind, its position is the one kept.
constexpr std::array<std::string_view, 2> k_plugin_manifests = {"plugin.json", "marketplace.json"};

// A string adds itself, an array what its elements add (nested ones too),
// an object its string "path"; nothing else adds anything. Walked with a
// stack of our own: a hostile manifest may nest arrays deeply.
void collect_json_paths(types::ItemKind kind, const jsonio::Value& value, std::vector<ManifestPath>& out) {
  // Holds pointers into `value`, which must stay unchanged until the walk ends; only the strings
  // found are copied.
  std::vector<const jsonio::Value*> pending = {&value};
  while (!pending.empty()) {
    const jsonio::Value* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      out.push_back(ManifestPath{next->as_string(), kind});
    } else if (next->is_array()) {
      // Pushed in reverse because the stack pops from the back, which restores document order:
      // ["./a", ["./b"], "./c"] gives ./a, ./b, ./c.
      for (auto it = next->items().rbegin(); it != next->items().rend(); ++it) {
        pending.push_back(&*it);
      }
    } else if (next->is_object()) {
      // The walk does not descend into objects, so an array under "path" adds nothing.
      const jsonio::Value* path = next->find("path");
      if (path != nullptr && path->is_string()) {
        out.push_back(ManifestPath{path->as_string(), kind});
      }
    }
  }
}

// The manifest as the library's own tree held it: a repeated key keeps its
// last value, and every object its members in byte order of their keys.
jsonio::JsonResult<jsonio::Value> parse_manifest(std::string_view text) {
  KIVO_TRY(jsonio::Value document, jsonio::parse_foreign(text));
  return jsonio::sorted(std::move(document));
}

// Appends to `out`, so both manifests share one list. A failed read is passed on as it is, a
// failed parse becomes a source error under `label`, and a document that is not an object adds
// nothing without being an error.
Result<void> read_manifest(const std::filesystem::path& file, std::string_view label, std::vector<ManifestPath>& out) {
  KIVO_TRY(std::string text, read_text_file(file));
  jsonio::JsonResult<jsonio::Value> document = parse_manifest(text);
  if (!document) {
    return AppError::Source{std::string(label), fmt::format("failed to parse plugin manifest `{}`: {}",
                                                            file.string(), document.error().text())};
  }
  if (!document->is_object()) {
    return {};
  }
  for (const PathMember& member : k_path_members) {
    if (const jsonio::Value* found = document->find(member.member)) {
      collect_json_paths(member.kind, *found, out);
    }
  }
  return {};
}

// Only the "./" form counts, with either separator.
bool starts_at_current_dir(std::string_view text) {
  // Texts such as "skills/a", "../a" or "/a" give false, and the caller then skips them without an
  // error. A lone "." passes here but leaves `manifest_relative` with no component, so it ends as
  // an escape error.
  return text == "." || text.starts_with("./") || text.starts_with(".\\");
}

// The ordinary components, "." ones dropped; none for a ".." or an empty result.
std::optional<std::filesystem::path> manifest_relative(std::string_view text) {
  std::filesystem::path out;
  std::size_t start = 0;
  // `start` may equal the size, as after the last separator of "./a/": `substr` still accepts that
  // and yields an empty part, which is dropped. The last round sets `start` to size + 1 and ends
  // the loop.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view part = text.substr(start, end - start);
    // Refused even where the path would come back inside: "./a/../b" gives none, not "b".
    if (part == "..") {
      return std::nullopt;
    }
    if (!part.empty() && part != ".") {
      out /= std::string(part);
    }
    start = end + 1;
  }
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

// Compares whole components, so /pkg/ab does not lie under /pkg/a although the text begins alike;
// the root itself counts as under it. The test is purely lexical, so both paths must be canonical
// already.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// Where `root / rel` leads, `rel` holding no "." or "..": below the root's
// canonical path when no component of `rel` is a link; none otherwise,
// for the whole path to be resolved.
std::optional<std::filesystem::path> resolved_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& canonical_root,
                                                    const std::filesystem::path& rel) {
  std::filesystem::path at = root;
  for (const std::filesystem::path& part : rel) {
    at /= part;
    std::error_code ec;
    // For "a/b" this looks at root/a, then root/a/b. A failed lookup is treated like a link: the
    // caller falls back to resolving the full path and reports what that finds.
    if (platform::fs::lstat_entry(at, ec).kind == platform::fs::EntryKind::link || ec) {
      return std::nullopt;
    }
  }
  // `root` may itself be reached through a link, so the result is built on the canonical root and
  // not on `at`.
  return canonical_root / rel;
}

// The manifest path relative to the root, after the checks that keep it
// inside the package.
// `canonical_root` holds the root's canonical path once a check has taken
// it: every entry of a manifest would otherwise resolve the same root again.
Result<std::filesystem::path> checked_path(const detail::PackageTree& tree, const ManifestPath& entry,
                                           std::string_view label,
                                           std::optional<std::filesystem::path>& canonical_root) {
  const std::filesystem::path& root = tree.root();
  AppError escapes = AppError::PluginManifestEscapes{std::string(label), entry.text, root};
  AppError missing = AppError::PluginManifestMissing{std::string(label), entry.text, root};
  std::optional<std::filesystem::path> rel = manifest_relative(entry.text);
  if (!rel) {
    return escapes;
  }
  std::filesystem::path joined = root / *rel;
  std::error_code ec;
  // A ".." has been refused by now, so "./../gone" reports an escape while "./gone" reports a
  // missing path.
  if (platform::fs::stat_entry(joined, ec).kind == platform::fs::EntryKind::missing || ec) {
    return missing;
  }
  std::error_code root_error;
  if (!canonical_root) {
    // A failure here is held back in `root_error` and the cache stays empty, so the next entry
    // would try again.
    std::filesystem::path resolved = std::filesystem::canonical(root, root_error);
    if (!root_error) {
      canonical_root = std::move(resolved);
    }
  }
  std::optional<std::filesystem::path> canonical;
  if (canonical_root) {
    canonical = resolved_below(root, *canonical_root, *rel);
  }
  if (!canonical) {
    // Reached when a component is a link, a lookup failed or the root did not resolve. Following
    // the links shows the real target: with a root of /pkg, a link to /other resolves outside and
    // fails the test below.
    canonical = std::filesystem::canonical(joined, ec);
    if (ec) {
      return missing;
    }
  }
  // Checked after the entry's own path, so an entry that cannot be resolved reports as missing
  // before the root's failure is told.
  if (!canonical_root) {
    return AppError::Source{std::string(label), fmt::format("failed to canonicalize package root `{}`: {}",
                                                            root.string(), root_error.message())};
  }
  if (!lies_under(*canonical, *canonical_root)) {
    return escapes;
  }
  // The caller compares this result and not the written text, so "./a" and "./a/" count as one
  // entry.
  KIVO_TRY(std::filesystem::path under, ensure_under_root(root, joined));
  return normalize_rel_path(under);
}

// A path may name one item or a folder of items, and the single item is tried first: a folder with
// its own SKILL.md is one skill and is not searched for more. A path that fits neither, such as an
// agent entry "./notes.txt", adds nothing and is no error.
Result<void> expand(const detail::PackageTree& tree, const std::filesystem::path& rel, types::ItemKind kind,
                    std::vector<DiscoveredItem>& out) {
  // Fresh for each call, so it catches repeats within one entry; overlaps between entries are left
  // to `dedup_by_path` in `from_conventions`.
  detail::SeenPaths seen;
  std::filesystem::path full = tree.full(rel);
  switch (kind) {
    case types::ItemKind::Agent:
      if (tree.is_regular(full) && full.extension() == ".md") {
        tree.add_agent_file(rel, out, seen);
      } else if (tree.is_dir(full)) {
        return tree.agents_in(rel, out, seen);
      }
      return {};
    case types::ItemKind::Skill:
      if (tree.is_regular(full / "SKILL.md")) {
        tree.add_skill_dir(rel, out, seen);
      } else if (tree.is_dir(full)) {
        return tree.skills_in(rel, out, seen);
      }
      return {};
    // Stands for bootstrap docs, the one other kind in `k_path_members`.
    default:
      if (tree.is_regular(full / "BOOTSTRAP.md")) {
        tree.add_bootstrap_dir(rel, out, seen);
      } else if (tree.is_regular(full) && full.filename() == "BOOTSTRAP.md") {
        // The entry names the marker file, but the item is its folder. For a BOOTSTRAP.md directly
        // in the root the parent is empty, which `PackageTree::full` maps to the root.
        tree.add_bootstrap_dir(rel.parent_path(), out, seen);
      } else if (tree.is_dir(full)) {
        return tree.bootstrap_docs_in(rel, out, seen);
      }
      return {};
  }
}

// The `source` texts of the "plugins" of a marketplace document, in order.
std::vector<std::string> plugin_sources(const jsonio::Value& document) {
  std::vector<std::string> out;
  const jsonio::Value* plugins = document.find("plugins");
  if (plugins == nullptr || !plugins->is_array()) {
    return out;
  }
  for (const jsonio::Value& plugin : plugins->items()) {
    if (!plugin.is_object()) {
      continue;
    }
    const jsonio::Value* source = plugin.find("source");
    if (source == nullptr) {
      continue;
    }
    // A source of another type, such as an object, is written back as JSON text so that the
    // message can quote it.
    if (source->is_string()) {
      out.push_back(source->as_string());
    } else {
      // The parsed text was UTF-8 throughout: this cannot fail.
      jsonio::JsonResult<std::string> text = jsonio::write(*source, jsonio::Format{.floats = jsonio::Floats::Grisu2});
      out.push_back(text ? *text : std::string());
    }
  }
  return out;
}

}  // namespace

std::string discovery_places(const std::filesystem::path& root) {
  std::string places = "its `agents`, `skills` and `bootstrap` folders down to five levels, its `hooks` folder";
  if (!detail::has_own_manifest(root)) {
    places += ", `.claude-plugin/plugin.json` and `.claude-plugin/marketplace.json`";
  }
  return places;
}

// Serves a hint, so a file that is absent, unreadable or malformed gives none here, while
// `from_conventions` reports a malformed one as an error. One source reads "names 1 plugin", three
// read "names 3 plugins", and the first is quoted as the example.
std::optional<std::string> unfollowed_plugin_sources(const std::filesystem::path& root) {
  if (detail::has_own_manifest(root)) {
    return std::nullopt;
  }
  const std::filesystem::path file = root / ".claude-plugin" / "marketplace.json";
  std::error_code ec;
  if (platform::fs::stat_entry(file, ec).kind != platform::fs::EntryKind::regular || ec) {
    return std::nullopt;
  }
  Result<std::string> text = read_text_file(file);
  if (!text) {
    return std::nullopt;
  }
  jsonio::JsonResult<jsonio::Value> document = parse_manifest(*text);
  if (!document || !document->is_object()) {
    return std::nullopt;
  }
  std::vector<std::string> sources = plugin_sources(*document);
  if (sources.empty()) {
    return std::nullopt;
  }
  return fmt::format("its `.claude-plugin/marketplace.json` names {} {} only by `source` (such as `{}`), which is not "
                     "followed: depend on each plugin itself (a folder of this package with `subpath`)",
                     sources.size(), sources.size() == 1 ? "plugin" : "plugins", sources.front());
}

Result<std::vector<DiscoveredItem>> from_conventions(const std::filesystem::path& root,
                                                     const std::optional<std::string>& source_name) {
  std::string label = source_name ? *source_name : std::string(k_unknown_source);
  KIVO_TRY(std::vector<DiscoveredItem> items, from_manifest(root, source_name));
  std::error_code ec;
  // Without a directory there is no tree to open, so the items from `from_manifest` are the whole
  // result.
  if (platform::fs::stat_entry(root, ec).kind != platform::fs::EntryKind::directory || ec) {
    return build_item_list(label, std::move(items));
  }
  KIVO_TRY(detail::PackageTree tree, detail::PackageTree::open(root));

  std::vector<ManifestPath> collected;
  std::filesystem::path plugin_dir = root / ".claude-plugin";
  // A link that leads out of the package counts as absent here, so its manifests are passed over
  // without an error.
  if (tree.is_dir(plugin_dir)) {
    for (std::string_view name : k_plugin_manifests) {
      std::filesystem::path file = plugin_dir / name;
      if (tree.is_regular(file)) {
        KIVO_TRY_VOID(read_manifest(file, label, collected));
      }
    }
  }

  std::vector<std::pair<std::filesystem::path, types::ItemKind>> kept;
  // `taken` answers whether a pair was seen, while `kept` preserves manifest order, which a set
  // would lose. The kind is part of the pair, so one path listed as both skill and agent is
  // expanded for each.
  std::set<std::pair<std::filesystem::path, types::ItemKind>> taken;
  std::optional<std::filesystem::path> canonical_root;
  for (const ManifestPath& entry : collected) {
    if (!starts_at_current_dir(entry.text)) {
      continue;
    }
    KIVO_TRY(std::filesystem::path rel, checked_path(tree, entry, label, canonical_root));
    // `emplace` copies `rel` into the set, which leaves it intact for the move below.
    if (taken.emplace(rel, entry.kind).second) {
      kept.emplace_back(std::move(rel), entry.kind);
    }
  }

  std::vector<DiscoveredItem> expanded;
  for (const auto& [rel, kind] : kept) {
    KIVO_TRY_VOID(expand(tree, rel, kind, expanded));
  }
  // Entries may overlap: "./skills" and "./skills/a" can both yield the skill in a. This runs
  // before the merge, so it does not compare against the items from `from_manifest`.
  expanded = dedup_by_path(std::move(expanded));
  items.insert(items.end(), std::make_move_iterator(expanded.begin()), std::make_move_iterator(expanded.end()));
  return build_item_list(label, std::move(items));
}

}  // namespace kivo::discover
