#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"

// `kivo resolve`: edits of managed files in `.kivo/` accepted as installed.
namespace kivo::sync {

// Destinations as the lock records them, in the order examined.
struct ResolveOutcome {
  std::vector<std::string> resolved;
  std::vector<std::string> still_conflicted;
};

// Accepts the current content of managed files in `.kivo/` as installed,
// under the project's sync lock: every candidate (FILE, or each output's
// destination in lock order) whose store file holds no conflict marker and
// differs from the lock gets its new checksum on the item's `.kivo`
// output. Outputs an interrupted sync proved are adopted first. Writes
// `kivo.lock` only when something was resolved; any failure writes
// nothing. A FILE that is no valid destination or that the lock does not
// record is `AppError::Source` for "resolve".
Result<ResolveOutcome> resolve_managed(const std::filesystem::path& project_root,
                                       const std::optional<std::filesystem::path>& file);

}  // namespace kivo::sync
