#pragma once

#include <span>

#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "types/sync_outcome.hpp"

// Recording the harness copies and native files a sync placed, and
// forgetting the ones it removed, in a lock changed in place.
namespace kivo::lock {

using types::NativeOutputRecord;
using types::TargetSyncOutcome;

// For each outcome in order: forgets its removed destinations under its
// target root, then records each of its outputs under the first item, in
// map order, that owns it: a hook item through its canonical copy
// "hooks/{target name}/{rest}" of a copy at "hooks/{rest}", any other item
// through an output at the same destination under the target root or
// ".kivo". A copy nobody owns, or whose destination is no valid path, is
// left out. Items left without outputs are dropped.
void record_target_outputs(LockFile& lock, std::span<const TargetSyncOutcome> outcomes);

// Records each native file under the first item, in map order, with an
// output at its canonical destination under ".kivo". A file without such an
// owner ends the recording with `LockError::Corrupt`, "native output `{}/{}`
// has no canonical owner `{}`"; the files before it stay recorded.
Result<void> record_native_outputs(LockFile& lock, std::span<const NativeOutputRecord> records);
// The same of native agent files, `owners` holding the store paths they
// name by place.
Result<void> record_native_outputs(LockFile& lock, std::span<const std::string> owners,
                                   std::span<const types::NativeAgentFile> files);

// Whether `record_target_outputs` would change `lock` at all.
bool target_outputs_change(const LockFile& lock, std::span<const TargetSyncOutcome> outcomes);

// A copy of `lock` with `record_target_outputs` applied.
LockFile with_target_outputs(const LockFile& lock, std::span<const TargetSyncOutcome> outcomes);

}  // namespace kivo::lock
