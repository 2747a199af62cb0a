#pragma once

#include <cstddef>

namespace kivo::platform::process {

// Caps the heaps the allocator keeps for this process's threads at `heaps`:
// each thread would otherwise get a heap of its own, whose freed memory
// stays resident, and a sync's workers spend their time in system calls,
// not in allocation. Call before the threads start.
void limit_thread_heaps(std::size_t heaps);

// Keeps large blocks in mappings of their own, given back when freed. The
// allocator otherwise raises that threshold each time such a block is freed,
// and a large project's lock and index vectors then come from a heap whose
// freed memory stays resident. Call at start-up.
void map_large_blocks();

// Hands the free pages inside the heaps back to the system: a step that
// freed much of what it built leaves them resident for the next otherwise.
void trim_heaps();

}  // namespace kivo::platform::process
