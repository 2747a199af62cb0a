#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "lock/lock_file.hpp"

// Which recorded outputs are native agent files: the files the native agent
// stage owns in a harness target's `agents` folder.
namespace kivo::lock {

// "agents/" followed by a text that ends in ".md" or ".toml" (the bare
// ".md" included).
bool is_native_agent_dest(std::string_view dest_path);

// For each name of `target_names` that is a harness target directory, the
// destinations the lock records under it (any item, any state) that
// `is_native_agent_dest` accepts; a name without one gets no entry.
std::map<std::string, std::set<std::string>> recorded_native_agent_files(const LockFile& lock,
                                                                         std::span<const std::string> target_names);

}  // namespace kivo::lock
