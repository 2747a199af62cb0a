#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "target/config_entry.hpp"

// Which recorded configuration entries a sync takes out of the harness
// files before it writes new ones, and which it still owns afterwards.
namespace kivo::surface_ownership::retention {

using target::ConfigEntrySurface;
using target::EntryRecords;

// Per target root, the records of that target.
using TargetRecords = std::map<std::string, EntryRecords>;

// (target root, surface), ordered by the root's bytes, then MCP before hooks.
using SurfaceKey = std::pair<std::string, ConfigEntrySurface>;

// What to do with one (target root, surface) of the lock.
struct SurfaceRetention {
  std::vector<std::string> keys_to_remove;
  // Every recorded key of the target and surface, with its recorded text.
  EntryRecords recorded;

  bool operator==(const SurfaceRetention&) const = default;
};

struct RetainedEntries {
  // Only (target, surface) pairs with at least one recorded key.
  std::map<SurfaceKey, SurfaceRetention> by_surface;
  // Per target, its recorded keys no longer desired (both surfaces), in key
  // order; only targets with at least one.
  std::map<std::string, std::vector<std::string>> stale;

  bool operator==(const RetainedEntries&) const = default;
};

// Per (target, surface) whose removal ran: none for a success, the records
// whose removal is not confirmed for a failure.
using RemovalOutcomes = std::map<SurfaceKey, std::optional<EntryRecords>>;

// Every recorded hook entry is removed (the desired ones are written again
// afterwards); an MCP entry only when it is no longer desired.
RetainedEntries retained_entries(const TargetRecords& recorded, const TargetRecords& desired);

// `keys` (of `target_root`) without those whose (target, surface) removal
// failed, in their order.
std::vector<std::string> retain_owned(std::vector<std::string> keys, std::string_view target_root,
                                      const RemovalOutcomes& outcomes);

// Whether the removal of (`target_root`, `surface`) failed.
bool removal_failed(const RemovalOutcomes& outcomes, std::string_view target_root, ConfigEntrySurface surface);

}  // namespace kivo::surface_ownership::retention
