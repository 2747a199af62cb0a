#pragma once

#include <map>
#include <set>
#include <span>
#include <string>

// The native agent files the lock records per harness target: the sync's
// target copy needs the same filter, so it lives with the lock.
#include "lock/native_agent_files.hpp"
#include "types/harness.hpp"

namespace kivo::cli::link {
using lock::recorded_native_agent_files;

// For the target directories of `harnesses`, in their order, the native
// agent destinations ("agents/…" ending in ".md" or ".toml") that `lock`
// records there; a target without any has no entry. `link` keeps these
// from being swept as orphans by its target copy.
std::map<std::string, std::set<std::string>> linked_target_set(const lock::LockFile& lock,
                                                               std::span<const types::TargetHarness> harnesses);

}  // namespace kivo::cli::link
