/*
 * Gives every planned item a destination of its own, and finds content on disk that the plan would
 * otherwise run into unawares. resolve_collisions groups the items by destination, lets
 * resolve_group rename or refuse each group of two or more, then keys the items and checks again
 * for clashes. Groups hold positions in the planned vector and renames edit its items in place, so
 * it must not be reordered or resized in between. find_unmanaged_collisions works on an already
 * keyed plan and only reads the disk.
 */
#include <fmt/format.h>

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "hash/checksum.hpp"
#include "lock/output_index.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/segment.hpp"
#include "sync/target/plan.hpp"

namespace kivo::sync::target {
namespace {

using types::ItemKind;

AppError duplicate(const PlannedItem& first, const PlannedItem& second, std::string what) {
  return AppError::DuplicateProvider{std::move(what), first.source, second.source};
}

// Renames one item of a collision group: "__" and its source's name as a
// single path segment, so a subpath source ("repo/plugins/review") cannot
// nest the item one folder down under its old name.
Result<void> auto_rename(PlannedItem& item, std::vector<AutoRename>& renames, Diagnostics& diagnostics) {
  std::string suffix = "__" + platform::fs::sanitize_path_segment(item.source);
  const std::string& dest = item.dest.str();
  std::size_t slash = dest.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : dest.substr(0, slash);
  std::string last = slash == std::string::npos ? dest : dest.substr(slash + 1);
  // With the suffix `__tools`, the skill `skills/review` becomes `skills/review__tools`, and the
  // agent `agents/review.md` becomes `agents/review__tools.md`: the extension is taken off first
  // so that the suffix lands before it.
  if (item.kind == ItemKind::Skill) {
    last += suffix;
  } else {
    if (last.ends_with(".md")) {
      last.resize(last.size() - 3);
    }
    last += suffix + ".md";
  }
  std::string text = parent.empty() ? last : parent + "/" + last;
  auto new_dest = types::DestPath::create(text);
  if (!new_dest) {
    return AppError::Source{item.source,
                            fmt::format("invalid auto-renamed destination `{}`: {}", text, new_dest.error().message())};
  }
  // The name is derived from the accepted destination, so the two cannot disagree.
  std::string new_name = paths::item_name_from_dest(new_dest->str(), item.kind);
  // The warning and the rename record both need the old name, so they come before the item is
  // changed.
  push_warning(diagnostics, "auto-rename-collision",
               fmt::format("auto-renamed {} `{}` from source `{}` → `{}`", types::display_item_kind(item.kind),
                           item.name, item.source, new_name));
  renames.push_back(AutoRename{item.name, new_name, item.source, item.kind});
  item.name = std::move(new_name);
  item.dest = std::move(new_dest).value();
  return {};
}

// Agents and skills of different packages are renamed; anything else
// sharing a place, or one package sending two items there, is refused.
Result<void> resolve_group(std::vector<PlannedItem>& planned, const std::vector<std::size_t>& group,
                           std::vector<AutoRename>& renames, Diagnostics& diagnostics) {
  const PlannedItem& first = planned[group[0]];
  const PlannedItem& second = planned[group[1]];
  std::set<std::string_view> sources;
  bool one_kind = true;
  for (std::size_t position : group) {
    sources.insert(planned[position].source);
    one_kind = one_kind && planned[position].kind == first.kind;
  }
  bool renameable = first.kind == ItemKind::Agent || first.kind == ItemKind::Skill;
  // Fewer sources than items means one package sent two of them: sources a, b, a give two for a
  // group of three. Both items of a would get the same suffix and clash again.
  if (!renameable || !one_kind || sources.size() < group.size()) {
    return duplicate(first, second, fmt::format("{} `{}`", types::display_item_kind(second.kind), second.name));
  }
  for (std::size_t position : group) {
    KIVO_TRY_VOID(auto_rename(planned[position], renames, diagnostics));
  }
  return {};
}

}  // namespace

Result<CollisionResolution> resolve_collisions(std::vector<PlannedItem> planned, Diagnostics& diagnostics) {
  // Grouping uses the destinations as planned, before any rename, and an item alone at its place
  // forms a group of one that stays untouched.
  types::OrderedMap<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const std::string& dest = planned[i].dest.str();
    if (std::vector<std::size_t>* group = groups.find(dest)) {
      group->push_back(i);
    } else {
      groups.insert_or_assign(dest, {i});
    }
  }

  CollisionResolution out;
  for (const auto& [dest, group] : groups) {
    if (group.size() > 1) {
      KIVO_TRY_VOID(resolve_group(planned, group, out.auto_renames, diagnostics));
    }
  }

  for (PlannedItem& item : planned) {
    // A rename can land on a place already in use: if a and b both send `agents/x.md`, one becomes
    // `agents/x__a.md`, which a third item may have held from the start. That is refused, not
    // renamed again.
    if (const PlannedItem* taken = out.items.find(item.dest.str())) {
      return duplicate(*taken, item,
                       fmt::format("{} `{}` at `{}` after auto-rename", types::display_item_kind(item.kind), item.name,
                                   item.dest.str()));
    }
    // The key is copied out first because the item holding its text is moved in the same call.
    std::string key = item.dest.str();
    out.items.insert_or_assign(std::move(key), std::move(item));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> find_unmanaged_collisions(const std::filesystem::path& canonical_root,
                                                                           const lock::LockFile& lock,
                                                                           const PlannedItems& desired, bool force) {
  std::vector<std::pair<std::string, std::string>> collisions;
  if (force) {
    return collisions;
  }
  lock::LockOutputIndex index = lock::build_output_index(lock);
  for (const auto& [dest, item] : desired) {
    std::optional<lock::OutputMatch> recorded = index.lookup(paths::StoreLayout::k_root_name, dest);
    // Only an output recorded as installed is excused; one recorded in another state is still
    // compared with the disk.
    if (recorded && recorded->output->state.is_installed()) {
      continue;
    }
    std::filesystem::path path = paths::join_forward_slash(canonical_root, dest);
    std::error_code error;
    // The link itself is examined, not what it points to, so a dangling link is not taken for a
    // free place.
    std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) {
      continue;
    }
    // A bootstrap document's output is its folder, whose checksum it carries.
    std::filesystem::path hashed = item.kind == ItemKind::BootstrapDoc ? path.parent_path() : path;
    Result<std::string> checksum = hash::hash_path(hashed, item.kind);
    // Content equal to what is planned is no collision, since writing it would lose nothing; a
    // failed hash counts as one because equality cannot be shown.
    if (!checksum || *checksum != item.source_checksum) {
      collisions.emplace_back(item.source, dest);
    }
  }
  return collisions;
}

}  // namespace kivo::sync::target
