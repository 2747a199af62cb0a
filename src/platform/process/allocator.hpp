#pragma once

#include <cstddef>

namespace kivo::platform::process {

// Caps the heaps the allocator keeps for this process's threads at `heaps`:
// each thread would otherwise get a heap of its own, whose freed memory
// stays resident, and a sync's workers spend their time in system calls,
// not in allocation. Call before the threads start.
void limit_thread_heaps(std::size_t heaps);

}  // namespace kivo::platform::process
