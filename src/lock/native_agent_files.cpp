/*
 * Picks the native agent files out of a lock by the shape of their destination. The test looks at
 * text only, and the collector applies it to the outputs under each target that maps to a harness.
 */
#include "lock/native_agent_files.hpp"

#include "types/harness.hpp"

namespace kivo::lock {

bool is_native_agent_dest(std::string_view dest_path) {
  constexpr std::string_view k_prefix = "agents/";
  if (!dest_path.starts_with(k_prefix)) {
    return false;
  }
  std::string_view rest = dest_path.substr(k_prefix.size());
  // Only the two ends are checked, with case: "agents/team/a.md" passes, "agents/a.MD" does not.
  return rest.ends_with(".md") || rest.ends_with(".toml");
}

std::map<std::string, std::set<std::string>> recorded_native_agent_files(const LockFile& lock,
                                                                         std::span<const std::string> target_names) {
  std::map<std::string, std::set<std::string>> out;
  for (const std::string& target : target_names) {
    if (!types::harness_from_target_dir(target)) {
      continue;
    }
    for (const auto& [key, item] : lock.items) {
      for (const OutputRecord& output : item.outputs) {
        if (output.target_root == target && is_native_agent_dest(output.dest_path.str())) {
          // The entry is created here, on the first match, and the set merges a destination that
          // several items record.
          out[target].insert(output.dest_path.str());
        }
      }
    }
  }
  return out;
}

}  // namespace kivo::lock
