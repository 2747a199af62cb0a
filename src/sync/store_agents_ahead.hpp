#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "compiler/native_agents/store_agents.hpp"
#include "diagnostic/diagnostic.hpp"
#include "platform/process/threads.hpp"

namespace kivo::sync {

// The store's agents read on one thread of their own while a sync resolves
// its sources (most often waiting for a remote's listing), for the native
// agent stage to take once it finds that nothing was written to the store
// since: a sync with nothing to do then does not wait for that read. A
// store of more than `k_most` agents is not read ahead: they would be held
// through every stage in between, and the stage reads them on several
// threads.
class StoreAgentsAhead {
 public:
  static constexpr std::size_t k_most = 512;

  // Starts the read of the agents of the store at `store_root`, through the
  // stat index of this thread, which must outlive this one.
  explicit StoreAgentsAhead(std::filesystem::path store_root);
  StoreAgentsAhead(const StoreAgentsAhead&) = delete;
  StoreAgentsAhead& operator=(const StoreAgentsAhead&) = delete;

  // `load_store_agents` of the store, its warnings added to `diagnostics`:
  // the agents read ahead while the folder lists the same files, else read
  // now through `each`. Call once, when nothing since the start wrote to
  // the store but this sync's debris removal.
  std::vector<compiler::native_agents::StoreAgent> take(Diagnostics& diagnostics,
                                                        const platform::process::ForEachIndex& each);

 private:
  void read();

  std::filesystem::path m_store_root;
  std::optional<std::vector<std::filesystem::path>> m_files;
  bool m_read = false;
  std::vector<compiler::native_agents::StoreAgent> m_agents;
  Diagnostics m_warnings;
  platform::process::ThreadGroup m_thread;  // last: joined first
};

}  // namespace kivo::sync
