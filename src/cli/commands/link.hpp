#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/link_args.hpp"
#include "config/project_context.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
// The native agent files the lock records per harness target: the sync's
// target copy needs the same filter, so it lives with the lock.
#include "lock/native_agent_files.hpp"
#include "sync/link_target.hpp"
#include "types/harness.hpp"
#include "types/sync_outcome.hpp"

namespace kivo::cli::link {
using lock::recorded_native_agent_files;

// For the target directories of `harnesses`, in their order, the native
// agent destinations ("agents/…" ending in ".md" or ".toml") that `lock`
// records there; a target without any has no entry.
std::map<std::string, std::set<std::string>> linked_target_set(const lock::LockFile& lock,
                                                               std::span<const types::TargetHarness> harnesses);

// TARGET as typed, checked: trailing '/' and then '\' cut, no separator
// left inside, not empty, "." or "..", also once normalised, and not one of
// the project's own folders (`.kivo`, `.kivo-src`, `.git`). The cleaned
// name, or `AppError::Link` naming TARGET as typed. Shared with `unlink`.
Result<std::string> validate_target_name(std::string_view target);

// A target name normalised as the manifest reads target entries: a harness
// name (any case, with or without its dot) becomes that harness's
// directory, any other name gets one leading dot. `harness` is set for a
// harness directory.
struct TargetName {
  std::string target;
  std::optional<types::Harness> harness;
};
TargetName target_harness_name(std::string_view name);

// The helpers of `sync::link_target`, under the command's name too.
inline void push_unique_target(std::vector<std::string>& targets, std::string_view name) {
  sync::push_unique_target(targets, name);
}
inline std::optional<Diagnostic> deprecated_agents_diagnostic(std::string_view target) {
  return sync::deprecated_agents_diagnostic(target);
}
inline bool next_unmanaged_collision(const Diagnostics& diagnostics) {
  return sync::next_unmanaged_collision(diagnostics);
}
inline std::vector<types::AppliedAction> installed_canonical_items(const lock::LockFile& lock) {
  return sync::installed_canonical_items(lock);
}

// `kivo link TARGET [--force]`: TARGET checked and normalised, then
// `sync::link_target`, then its outcome in text or JSON. Returns 0.
Result<int> run(const args::LinkArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::link
