#pragma once

#include <map>
#include <string>
#include <vector>

#include "resolve/records.hpp"
#include "sync/prepared.hpp"
#include "sync/report.hpp"
#include "sync/request.hpp"

namespace kivo::sync {

// One `SyncBlocker` per package of `blocked` (package name to the names of
// its hooks that use the removed schema), in ascending name order: its
// version (semantic version, else tag, else commit, else "path"), its
// hooks, and guidance and a command chosen by what `request` asked for.
// Every command passes through `config::command_hint`.
std::vector<SyncBlocker> upgrade_hints(std::map<std::string, resolve::HookNames> blocked, const PreparedSync& prepared,
                                       const SyncRequest& request);

}  // namespace kivo::sync
