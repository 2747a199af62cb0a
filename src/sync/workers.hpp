#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <vector>

#include "hash/stat_index.hpp"
#include "paths/containment.hpp"
#include "platform/fs/flush_batch.hpp"
#include "platform/process/allocator.hpp"
#include "platform/process/threads.hpp"

namespace kivo::sync {

// Runs `work(g)` for every group index below `groups` on up to `workers`
// threads, this one among them; each thread hashes through this thread's stat
// index and writes into its flush batch, and remembers resolved folders
// when this thread does. A thread that cannot be started
// leaves its share to the others. An exception of a group is rethrown here,
// the first group's first, once every thread has ended.
template <class Work>
void run_on_workers(std::size_t groups, std::size_t workers, Work work) {
  hash::StatIndex* index = hash::current_stat_index();
  platform::fs::FlushBatch* batch = platform::fs::FlushBatch::current();
  const bool resolving = paths::ResolvedFolders::active();
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(groups);
  auto drain = [&] {
    std::optional<hash::StatIndexScope> scope;
    if (index != nullptr) {
      scope.emplace(*index);
    }
    platform::fs::FlushBatch::Join joined(batch);
    std::optional<paths::ResolvedFolders> folders;
    if (resolving && !paths::ResolvedFolders::active()) {
      folders.emplace();
    }
    for (std::size_t group = next++; group < groups; group = next++) {
      try {
        work(group);
      } catch (...) {
        failures[group] = std::current_exception();
      }
    }
  };
  if (workers > 1) {
    platform::process::limit_thread_heaps(2);
  }
  platform::process::ThreadGroup threads;
  if (workers > 1) {
    threads.start(workers - 1, drain);
  }
  drain();
  threads.join();
  for (std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

// `run_on_workers` for a lower stage over the store's agents, one group per
// agent, a file or a few each: below 64 agents starting threads costs more
// than they save, and 8 threads are plenty.
inline platform::process::ForEachIndex on_agent_workers() {
  return [](std::size_t count, const std::function<void(std::size_t)>& work) {
    constexpr std::size_t k_fewest = 64;
    constexpr std::size_t k_most = 8;
    run_on_workers(count, count < k_fewest ? 1 : platform::process::thread_count(std::min(count, k_most)), work);
  };
}

}  // namespace kivo::sync
