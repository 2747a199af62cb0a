/*
 * Loads the store's agents on a background thread and hands them over later if the folder still
 * lists the same files. The worker fills the members without a lock, so the join in take is what
 * makes them readable to the caller.
 */
#include "sync/store_agents_ahead.hpp"

#include <optional>
#include <utility>

#include "hash/stat_index.hpp"

namespace kivo::sync {

StoreAgentsAhead::StoreAgentsAhead(std::filesystem::path store_root) : m_store_root(std::move(store_root)) {
  hash::StatIndex* index = hash::current_stat_index();
  // Without a thread, the stage reads the agents itself.
  m_thread.start(1, [this, index] {
    std::optional<hash::StatIndexScope> scope;
    if (index != nullptr) {
      scope.emplace(*index);
    }
    read();
  });
}

void StoreAgentsAhead::read() {
  try {
    m_files = compiler::native_agents::store_agent_files(m_store_root);
    if (!m_files || m_files->size() > k_most) {
      return;
    }
    // Warnings are held in a member because the caller's diagnostics are only at hand in take.
    m_agents = compiler::native_agents::load_store_agent_files(m_store_root, *m_files, m_warnings);
    m_read = true;
  } catch (...) {
    // Read again by the stage, which reports what fails.
    m_read = false;
  }
}

std::vector<compiler::native_agents::StoreAgent> StoreAgentsAhead::take(Diagnostics& diagnostics,
                                                                        const platform::process::ForEachIndex& each) {
  m_thread.join();
  std::optional<std::vector<std::filesystem::path>> files = compiler::native_agents::store_agent_files(m_store_root);
  if (!files) {
    return {};
  }
  // Only paths are compared, so a file rewritten in place goes unnoticed; the caller's promise of
  // no writes covers that.
  if (m_read && files == m_files) {
    m_read = false;
    diagnostic::extend(diagnostics, std::move(m_warnings));
    return std::move(m_agents);
  }
  return compiler::native_agents::load_store_agent_files(m_store_root, *files, diagnostics, &each);
}

}  // namespace kivo::sync
