#pragma once

#include <optional>

#include "config/manifest_files.hpp"

namespace kivo::sync {

// What a sync's manifest save replaced, put back when the sync fails after
// the save: a failed sync leaves the manifests as the user had them, and
// the next one does not trip over the same change again. Dropped before
// `keep`, it restores; best effort, as the failure that dropped it is what
// the user sees.
class ManifestRollback {
 public:
  ManifestRollback() = default;
  ManifestRollback(ManifestRollback&& other) noexcept;
  ManifestRollback& operator=(ManifestRollback&& other) noexcept;
  ManifestRollback(const ManifestRollback&) = delete;
  ManifestRollback& operator=(const ManifestRollback&) = delete;
  ~ManifestRollback();

  // Takes charge of what a save replaced (nothing when none).
  void arm(std::optional<config::ReplacedManifest> replaced);
  // The sync went through: what it saved stays.
  void keep() { m_replaced.reset(); }

 private:
  void restore();

  std::optional<config::ReplacedManifest> m_replaced;
};

}  // namespace kivo::sync
