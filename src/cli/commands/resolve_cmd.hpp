#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/sync_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

// `resolve` is also the resolver's namespace; the handler's own name keeps
// the two apart.
namespace kivo::cli::resolve_cmd {

// Destinations as the lock records them, in the order examined.
struct ResolveOutcome {
  std::vector<std::string> resolved;
  std::vector<std::string> still_conflicted;
};

// Accepts the current content of managed files in `.kivo/` as installed:
// every candidate (FILE, or each output's destination in lock order) whose
// store file holds no conflict marker and differs from the lock gets its
// new checksum on the item's `.kivo` output. Writes `kivo.lock` only when
// something was resolved; any failure writes nothing. The caller holds the
// project's sync lock.
Result<ResolveOutcome> resolve_managed(const std::filesystem::path& project_root,
                                       const std::optional<std::filesystem::path>& file);

// `kivo resolve [FILE]`: `resolve_managed` under the project's sync lock,
// then the outcome in text or JSON. Returns 0, or 1 when files still hold
// conflict markers.
Result<int> run(const args::ResolveArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::resolve_cmd
