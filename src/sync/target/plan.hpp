#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/effective_config.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "resolve/records.hpp"
#include "sync/planned_item.hpp"
#include "types/dest_path.hpp"
#include "types/item_kind.hpp"

// Which items of the resolved dependency packages become outputs of the
// canonical store, under which destinations and names. Reads package
// content and the canonical store; writes nothing.
namespace kivo::sync::target {

// A skill installed under another name than it was discovered with.
struct SkillRename {
  std::string from;
  std::string to;
  std::string source;

  bool operator==(const SkillRename&) const = default;
};

// An agent or skill renamed to resolve a collision between packages.
struct AutoRename {
  std::string from;
  std::string to;
  std::string source;
  types::ItemKind kind = types::ItemKind::Skill;

  bool operator==(const AutoRename&) const = default;
};

// The dependency half of the desired canonical store.
struct TargetPlan {
  // In package order, then discovery order; a hook's target-scoped outputs
  // at the hook's place, by target key.
  PlannedItems items;
  std::vector<SkillRename> skill_renames;  // in planning order
  std::vector<AutoRename> auto_renames;    // in planning order
};

// Plans every package of `graph` in its package order: discovery, the
// recorded (else the manifest's) item filters, the manifest's renames,
// the exported hooks of the project's targets, then the collisions.
// Appends `invalid-agent-filename` and `auto-rename-collision`
// diagnostics. Errors: discovery, hook loading and checksum failures; an
// unusable destination (`AppError::Source`); the collision refusals.
Result<TargetPlan> plan_target(const resolve::ResolvedGraph& graph, const config::EffectiveConfig& effective,
                               Diagnostics& diagnostics);

struct CollisionResolution {
  PlannedItems items;
  std::vector<AutoRename> auto_renames;
};

// Renames agents and skills that different packages send to one place
// (every one of them, "__" and the source's name as one path segment
// appended), refuses every other shared destination
// (`AppError::DuplicateProvider`) and keys the items by destination.
Result<CollisionResolution> resolve_collisions(std::vector<PlannedItem> planned, Diagnostics& diagnostics);

// (source, destination) of every desired output whose canonical path holds
// content that neither the lock (as an installed ".kivo" output) nor the
// plan accounts for; none at all with `force`. Never fails: what cannot be
// read or hashed counts as a collision.
std::vector<std::pair<std::string, std::string>> find_unmanaged_collisions(const std::filesystem::path& canonical_root,
                                                                           const lock::LockFile& lock,
                                                                           const PlannedItems& desired, bool force);

// The destination the new text of a rename pair gives an item of `kind`:
// a text holding '/' (a backslash counts as one) is the destination itself,
// a bootstrap document's folder gaining "/BOOTSTRAP.md"; a name fills the
// kind's template, and an agent's "x.md" names "agents/x.md". Otherwise the
// reason the text names no destination.
Result<types::DestPath, std::string> rename_destination(types::ItemKind kind, std::string_view written);

// "hooks/{target without its leading dots}/{hook}". A target that does not
// make exactly such a three-segment destination is refused as a
// configuration error.
Result<types::DestPath> hook_destination(std::string_view target_dir, std::string_view hook_name);

// The target text and "hooks/{hook}" of a destination of exactly three
// '/'-separated segments under "hooks"; none for any other.
std::optional<std::pair<std::string, std::string>> hook_dir(std::string_view dest);

}  // namespace kivo::sync::target
