#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::platform::process {

// One thread per core, at least one and at most `cap`. The number in the
// environment variable `setting`, when it is set, stands for the cores, so
// that tests can compare work on one thread with work on several.
std::size_t thread_count(std::size_t cap, const char* setting = nullptr);

// Runs `work(i)` for every index below `count`, each exactly once, maybe on
// several threads at once; what a stage passes to a lower one that has many
// independent items but cannot set threads up as its command needs them.
using ForEachIndex = std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;

// `work(i)` for every index below `count`: through `each` when one is given,
// otherwise in turn on this thread.
inline void for_each_index(const ForEachIndex* each, std::size_t count, const std::function<void(std::size_t)>& work) {
  if (each != nullptr) {
    (*each)(count, work);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    work(i);
  }
}

// Threads that run one body each and are joined when the group ends.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  // Starts up to `count` more threads, each running a copy of `body`, which
  // must not throw; a thread that cannot be started is not, and the work
  // is left to those that run. How many started.
  template <class Body>
  std::size_t start(std::size_t count, const Body& body) {
    std::size_t started = 0;
    try {
      m_threads.reserve(m_threads.size() + count);
      for (; started < count; ++started) {
        m_threads.emplace_back(body);
      }
    } catch (const std::system_error&) {
      // Fewer threads.
    } catch (const std::bad_alloc&) {
      // Fewer threads.
    }
    return started;
  }

  // Waits for every thread started.
  void join() {
    for (std::thread& thread : m_threads) {
      thread.join();
    }
    m_threads.clear();
  }

 private:
  std::vector<std::thread> m_threads;
};

}  // namespace kivo::platform::process
