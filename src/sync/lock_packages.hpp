#pragma once

#include <vector>

#include "lock/rebuild.hpp"
#include "resolve/records.hpp"

namespace kivo::sync {

// The packages of `graph`, in graph order, as the lock rebuild takes them.
std::vector<lock::GraphPackage> lock_packages(const resolve::ResolvedGraph& graph);

}  // namespace kivo::sync
