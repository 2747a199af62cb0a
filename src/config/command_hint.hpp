#pragma once

// The suggested-command rule lives in the foundation, where the error texts
// use it; the manifest code keeps its name.
#include "error/command_hint.hpp"

namespace kivo::config {
using error::command_hint;
using error::halvoran_managed;
}  // namespace kivo::config
