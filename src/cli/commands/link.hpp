#pragma once

// The native agent files the lock records per harness target: the sync's
// target copy needs the same filter, so it lives with the lock.
#include "lock/native_agent_files.hpp"

namespace kivo::cli::link {
using lock::recorded_native_agent_files;
}  // namespace kivo::cli::link
