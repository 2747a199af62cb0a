#pragma once

#include "config/project_context.hpp"
#include "error/result.hpp"
#include "sync/report.hpp"
#include "sync/request.hpp"
#include "sync/steps.hpp"

namespace kivo::sync {

// Runs one request to its end in the calling thread: the refusals of
// contradictory requests (before anything is opened or created), then
// preparation and resolution under the project's sync lock, then the halt
// road or the normal road. The lock is released before this returns, on
// every way out. Prints nothing but the one line announcing a wait for the
// lock.
Result<SyncReport> execute(const config::ProjectContext& context, const SyncRequest& request);

// `execute` with `steps` in place of the engine's own.
Result<SyncReport> execute(const config::ProjectContext& context, const SyncRequest& request, const SyncSteps& steps);

}  // namespace kivo::sync
