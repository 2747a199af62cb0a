#pragma once

// The unmanaged-file rules live with the harness targets, where the native
// agent and configuration-entry stages use them too; the sync knows them
// under these names.
#include "target/unmanaged.hpp"

namespace kivo::sync {
using ::kivo::target::CollisionAdvice;
using ::kivo::target::path_exists;
using ::kivo::target::unmanaged_adopted_diagnostic;
using ::kivo::target::unmanaged_collision;
}  // namespace kivo::sync
