/*
 * Sorts the recorded entries by target root and surface in two passes: the first compares each
 * recorded key with the desired ones, the second widens the hook groups to every recorded key.
 * After the removals have run, their outcomes decide which keys are dropped from a list of owned
 * ones.
 */
#include "surface_ownership/retention.hpp"

namespace kivo::surface_ownership::retention {

RetainedEntries retained_entries(const TargetRecords& recorded, const TargetRecords& desired) {
  RetainedEntries out;
  static const EntryRecords k_none;
  for (const auto& [target, records] : recorded) {
    auto wanted = desired.find(target);
    // A target root absent from `desired` compares against the empty set, so all its recorded keys
    // become stale.
    const EntryRecords& desired_here = wanted == desired.end() ? k_none : wanted->second;
    for (const auto& [key, text] : records) {
      ConfigEntrySurface surface = target::surface_of_key(key);
      SurfaceRetention& retention = out.by_surface[SurfaceKey{target, surface}];
      retention.recorded.emplace(key, text);
      if (desired_here.contains(key)) {
        continue;
      }
      out.stale[target].push_back(key);
      if (surface == ConfigEntrySurface::Mcp) {
        retention.keys_to_remove.push_back(key);
      }
    }
  }
  for (auto& [place, retention] : out.by_surface) {
    if (place.second != ConfigEntrySurface::Hook) {
      continue;
    }
    // With hooks a and b recorded and a still desired, `stale` holds b while this list becomes a,
    // b.
    retention.keys_to_remove.clear();
    for (const auto& [key, text] : retention.recorded) {
      retention.keys_to_remove.push_back(key);
    }
  }
  return out;
}

bool removal_failed(const RemovalOutcomes& outcomes, std::string_view target_root, ConfigEntrySurface surface) {
  auto found = outcomes.find(SurfaceKey{std::string(target_root), surface});
  // A pair without an outcome had no removal run and counts as not failed.
  return found != outcomes.end() && found->second.has_value();
}

std::vector<std::string> retain_owned(std::vector<std::string> keys, std::string_view target_root,
                                      const RemovalOutcomes& outcomes) {
  std::erase_if(keys, [&](const std::string& key) {
    return removal_failed(outcomes, target_root, target::surface_of_key(key));
  });
  return keys;
}

}  // namespace kivo::surface_ownership::retention
