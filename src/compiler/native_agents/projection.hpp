#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "compiler/native_agents/router.hpp"
#include "compiler/native_agents/store_agents.hpp"
#include "platform/process/threads.hpp"
#include "config/overlay.hpp"
#include "diagnostic/diagnostic.hpp"
#include "lock/lock_file.hpp"
#include "target/unmanaged.hpp"
#include "types/harness.hpp"
#include "types/sync_outcome.hpp"

// Keeping the native agent files of the harness targets in step with the
// store: "agents/{name}.toml" for Codex, "agents/{name}.md" for the others,
// each lowered for its harness with the model chosen for it. Only files the
// lock records are ever removed or overwritten without `--force`; nothing
// here stops the caller: every failure is a warning, and a path leading out
// of its target is handed back as refused for the caller to fail on.
namespace kivo::compiler::native_agents {

// One native file in place with the right content: `owner` names the
// owning store agent's path in the report's `owners`, `native_dest` is
// "agents/{file}".
using NativeAgentOutput = types::NativeAgentFile;

// A native file whose lock record is to be dropped.
struct RemovedNativeOutput {
  std::string target_root;
  std::string dest_path;

  bool operator==(const RemovedNativeOutput&) const = default;
};

// A native file neither written nor removed: its path leads out of its
// target. `message` is the refusal of `lock::check_recorded_path`.
struct RefusedNativeOutput {
  std::string target_root;
  std::string message;

  bool operator==(const RefusedNativeOutput&) const = default;
};

struct NativeProjectionReport {
  std::vector<NativeAgentOutput> outputs;  // in the order written or confirmed
  // The store paths of the agents the outputs belong to, each once.
  std::vector<std::string> owners = {};
  std::vector<RemovedNativeOutput> removed;
  // Files no longer wanted but kept, as the user edited them: their lock
  // records are dropped, nothing was removed.
  std::vector<RemovedNativeOutput> released = {};
  std::vector<RefusedNativeOutput> refused;

  bool operator==(const NativeProjectionReport&) const = default;
};

// What the stage may remove.
struct NativeReconcileScope {
  NativeAgentSelection selection;
  std::filesystem::path project_root;
  // What the sync did to the store; `link` passes none.
  std::span<const types::AppliedAction> applied;
  const lock::LockFile& lock;
  std::span<const std::string> fanout_agents;
  // The harness targets swept; none means all five.
  std::optional<std::vector<types::TargetHarness>> harnesses;
  bool dry_run = false;
  // Remove files the user edited too.
  bool force = false;
};

// What the stage writes; absent when nothing is to be written.
struct NativeCompileContext {
  std::filesystem::path project_root;
  const lock::LockFile& lock;
  // The configured harness targets, in target order.
  std::vector<types::TargetHarness> target_harnesses;
  std::span<const std::string> fanout_agents;
  std::optional<std::vector<types::TargetHarness>> harness_filter;
  bool force = false;
  target::CollisionAdvice advice = target::CollisionAdvice::Sync;
  bool dry_run = false;
  // Where the native files are looked at before they are written, when given.
  const platform::process::ForEachIndex* each = nullptr;
};

// Removes what the selection no longer emits and the files of agents the
// sync removed, then writes, confirms, repairs or (with force) adopts the
// files of every store agent the lock records. `router` is required under
// `Selective` and whenever `compile` is given; lowering findings and every
// warning go to `report`.
NativeProjectionReport sync_projections(const NativeReconcileScope& scope, const std::vector<StoreAgent>& agents,
                                        const config::AgentOverlays& overlays, const NativeCompileContext* compile,
                                        NativeModelRouter* router, LoweringReport& report);

// Removes "agents/{name}.md" and "agents/{name}.toml" from `harness`'s
// target where the lock records them (a file already gone counts as
// removed) and the user has not edited them; in a dry run only reports
// those already gone.
std::vector<RemovedNativeOutput> remove_stale(const std::filesystem::path& project_root, std::string_view agent_name,
                                              types::TargetHarness harness, const lock::LockFile& lock, bool dry_run,
                                              Diagnostics& diagnostics);

// Why `name` cannot name a native agent file, or none when it can: it must
// pass `types::check_agent_file_name` and be neither empty, "." nor "..";
// "{name}.toml" must fit the file system too.
std::optional<std::string> native_file_name_refusal(std::string_view name);

}  // namespace kivo::compiler::native_agents
