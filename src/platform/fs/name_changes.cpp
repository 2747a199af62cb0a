/*
 * Holds one process-wide atomic counter that each note raises by one, so threads detect a change
 * by comparing values.
 */
#include "platform/fs/name_changes.hpp"

#include <atomic>

namespace kivo::platform::fs {
namespace {

std::atomic<std::uint64_t> g_name_changes{0};

}  // namespace

std::uint64_t name_changes() { return g_name_changes.load(std::memory_order_acquire); }

void note_name_change() { g_name_changes.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace kivo::platform::fs
