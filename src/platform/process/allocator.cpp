#include "platform/process/allocator.hpp"

#include <malloc.h>

#include <climits>

namespace kivo::platform::process {

void limit_thread_heaps(std::size_t heaps) {
#ifdef M_ARENA_MAX
  // A refusal leaves the allocator as it was: only memory is at stake.
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(heaps < INT_MAX ? heaps : INT_MAX));
#else
  (void)heaps;
#endif
}

void map_large_blocks() {
#ifdef M_MMAP_THRESHOLD
  // The allocator's own starting threshold; setting it stops the raising.
  (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void trim_heaps() { (void)::malloc_trim(0); }

}  // namespace kivo::platform::process
