#pragma once

// The program's one way of writing a file. The body lives beside the other
// file-system primitives, which copy through it; this is its public name.
#include "platform/fs/atomic_write.hpp"

namespace kivo::fs {
using platform::fs::atomic_write;
using platform::fs::write_if_changed;
}  // namespace kivo::fs
