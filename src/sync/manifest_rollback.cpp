/*
 * Holds at most one replaced manifest as a pending undo: while `m_replaced` is set, destruction or
 * being assigned over plays it back once.
 */
#include "sync/manifest_rollback.hpp"

#include <tuple>
#include <utility>

namespace kivo::sync {

// A moved-from optional stays engaged, so the exchange empties `other`; otherwise both destructors
// would restore.
ManifestRollback::ManifestRollback(ManifestRollback&& other) noexcept
    : m_replaced(std::exchange(other.m_replaced, std::nullopt)) {}

ManifestRollback& ManifestRollback::operator=(ManifestRollback&& other) noexcept {
  if (this != &other) {
    restore();
    m_replaced = std::exchange(other.m_replaced, std::nullopt);
  }
  return *this;
}

ManifestRollback::~ManifestRollback() { restore(); }

void ManifestRollback::arm(std::optional<config::ReplacedManifest> replaced) { m_replaced = std::move(replaced); }

void ManifestRollback::restore() {
  if (m_replaced) {
    std::ignore = config::restore_manifest(*m_replaced);
    m_replaced.reset();
  }
}

}  // namespace kivo::sync
