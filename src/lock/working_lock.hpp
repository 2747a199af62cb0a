#pragma once

#include <optional>
#include <utility>

#include "lock/lock_file.hpp"

namespace kivo::lock {

// A lock the later stages of a sync read and may add records to: the lock
// as given until the first change, which makes it a copy. A sync that
// changes nothing never copies a lock of a large project.
class WorkingLock {
 public:
  // Reads `base`, which must outlive this one.
  explicit WorkingLock(const LockFile& base) : m_base(&base) {}
  // Owns `own` from the start.
  static WorkingLock owning(LockFile own) {
    WorkingLock working;
    working.m_own = std::move(own);
    return working;
  }
  WorkingLock(WorkingLock&&) = default;
  WorkingLock& operator=(WorkingLock&&) = default;

  const LockFile& get() const { return m_own ? *m_own : *m_base; }
  // The lock to change, copied from the base on the first call.
  LockFile& edit() {
    if (!m_own) {
      m_own = *m_base;
    }
    return *m_own;
  }

 private:
  WorkingLock() = default;

  const LockFile* m_base = nullptr;
  std::optional<LockFile> m_own;
};

}  // namespace kivo::lock
