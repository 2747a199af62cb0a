/*
 * Brings a project to the point where a sync can be planned. `prepare` takes the project lock,
 * loads the manifests with the requested change applied in memory, checks requirements, reads the
 * lock file and recovers interrupted writes; `prepare_and_resolve` then resolves, stages and
 * collects the project's own items. The results travel in one `PreparedSync`, which also owns the
 * project lock, so dropping it ends the exclusive hold. Recovery and resolution are called through
 * `steps`, supplied by the caller.
 */
#include "sync/prepare.hpp"

#include <fmt/format.h>

#include <utility>

#include "config/manifest_files.hpp"
#include "lock/load.hpp"
#include "paths/store_layout.hpp"
#include "platform/crash_point.hpp"
#include "resolve/requirements/engine_requirements.hpp"
#include "sync/config_mutation.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/resolve_step.hpp"
#include "sync/store_agents_ahead.hpp"
#include "sync/store_dirs.hpp"
#include "sync/sync_lock.hpp"

namespace kivo::sync {
namespace {

// Null for any other kind of error. The pointer refers into `error` and is valid only as long as
// that lives.
const LockError::Corrupt* corrupt_lock_message(const AppError& error) {
  const auto* lock_error = error.get_if<AppError::Lock>();
  return lock_error == nullptr ? nullptr : std::get_if<LockError::Corrupt>(&lock_error->error.value);
}

// `kivo.toml` with the request's change applied, and the change's upserts.
Result<config::Config> load_changed_config(const std::filesystem::path& root, const SyncRequest& request,
                                           std::vector<UpsertOutcome>& upserts) {
  Result<config::Config> loaded = config::load_config(root);
  // A missing manifest is tolerated only when there is a change to apply; a manifest that exists
  // but fails to load is always an error.
  if (!loaded && !(request.mutation && config::is_missing_manifest(loaded.error()))) {
    return std::move(loaded).error();
  }
  // A change may be the project's first: `add` in a folder without a manifest.
  config::Config config = loaded ? std::move(loaded).value() : config::Config{};
  if (request.mutation) {
    // Alters only the loaded copy; nothing is written to disk here.
    KIVO_TRY(upserts, apply_config_mutation(config.dependencies, *request.mutation));
  }
  return config;
}

// Only a corrupt lock in repair mode is replaced by an empty one. Other failures, and corruption
// in other modes, go back to the caller unchanged.
Result<lock::LockFile> load_lock_for_mode(const std::filesystem::path& root, SyncMode mode,
                                          DiagnosticCollector& collector) {
  Result<lock::LoadedLock> loaded = lock::load_lock_file(root);
  if (loaded) {
    diagnostic::extend(collector.diagnostics(), std::move(loaded->diagnostics));
    return std::move(loaded->lock);
  }
  // Points into `loaded`, which therefore has to stay intact until the warning below has used the
  // message.
  const LockError::Corrupt* corrupt = corrupt_lock_message(loaded.error());
  if (corrupt == nullptr || mode != SyncMode::Repair) {
    return std::move(loaded).error();
  }
  // Out of the way of the lock written in its place (a folder there would
  // stop that write), and kept for whoever wants to look at it.
  KIVO_TRY(std::optional<std::filesystem::path> kept, lock::set_aside_lock_file(root));
  diagnostic::push_warning(
      collector.diagnostics(), "corrupt-lock-rebuild",
      fmt::format("{}; lock is corrupt, rebuilding from kivo.toml + dependencies", corrupt->message));
  if (kept) {
    diagnostic::push_warning(collector.diagnostics(), "corrupt-lock-kept",
                             fmt::format("the unreadable lock file is kept as {}", kept->string()));
  }
  // With no recorded outputs, the steps after this treat the project as if nothing had been locked
  // yet.
  return lock::LockFile::empty();
}

}  // namespace

// Frozen takes precedence: when it is set, an upgrade selection is ignored. With neither, the mode
// keeps its default.
resolve::ResolveOptions requires_options(const std::optional<UpgradeSelection>& upgrade, const SyncOptions& options) {
  resolve::ResolveOptions resolved;
  if (options.frozen) {
    resolved.mode.value = resolve::ResolveMode::Frozen{};
  } else if (upgrade) {
    resolved.mode.value = resolve::ResolveMode::Upgrade{upgrade->bump, upgrade->names};
  }
  resolved.ignore_requires_kivo = options.ignore_requires_kivo;
  resolved.ignore_requires_halvoran = options.ignore_requires_halvoran;
  return resolved;
}

// Each step relies on the ones before it, so the order is part of the contract. Any failure
// returns early, and the locals then release the project lock and the listings.
Result<PreparedSync> prepare(const config::ProjectContext& context, const SyncRequest& request,
                             DiagnosticCollector& collector, const SyncSteps& steps) {
  const std::filesystem::path& root = context.project_root;
  KIVO_TRY_VOID(make_kivo_dir(root));
  // Held from here until the prepared state is dropped, on every way out.
  KIVO_TRY(fs::FileLock sync_lock, lock_project(root));
  // Under the lock: a repair may replace a scratch folder another sync uses.
  KIVO_TRY_VOID(ready_scratch_dirs(root, request.mode, collector.diagnostics()));

  std::vector<UpsertOutcome> upserts;
  KIVO_TRY(config::Config config, load_changed_config(root, request, upserts));
  KIVO_TRY(config::LocalConfig local_config, config::load_local_config(root));
  // Applied before the effective configuration is built, so that the merge sees the change in both
  // the shared and the local manifest.
  if (request.mutation) {
    apply_local_override(local_config, *request.mutation);
  }

  KIVO_TRY(config::EffectiveConfig effective, config::build_effective_config(config, local_config, root));
  diagnostic::extend(collector.diagnostics(), std::move(effective.diagnostics));
  // A moved-from vector has no guaranteed content; clearing it keeps the messages from being
  // carried along a second time.
  effective.diagnostics.clear();
  // The project context checked the shared manifest's targets; a target
  // named only in kivo.local.toml is seen first here.
  KIVO_TRY_VOID(config::check_targets_inside(root, effective.settings));
  // Running while the lock is read and resolution begins; given up when
  // preparation fails.
  std::shared_ptr<source::RemoteListings> listings = start_certain_listings(effective, request);
  platform::crash_point("listings-started");

  if (request.options.ignore_requires_kivo) {
    diagnostic::push_warning(collector.diagnostics(), "requires-kivo-disabled",
                             "`requires-kivo` compatibility checks are disabled by --ignore-requires-kivo");
  }
  if (request.options.ignore_requires_halvoran) {
    diagnostic::push_warning(collector.diagnostics(), "requires-halvoran-disabled",
                             "`requires-halvoran` compatibility checks are disabled by --ignore-requires-halvoran");
  }
  // Applies only to a project that is itself a package. The ignore flags reach the check through
  // `requires_options`.
  if (config.package) {
    auto met = resolve::requirements::check_consumer_requirements(*config.package,
                                                                  requires_options(request.upgrade, request.options));
    if (!met) {
      return AppError::Resolution{std::move(met).error()};
    }
  }

  KIVO_TRY(lock::LockFile lock, load_lock_for_mode(root, request.mode, collector));
  // Recovery compares against the lock, so it can only run once that has been loaded.
  KIVO_TRY(std::uint64_t recovered, steps.recover(root, lock));
  if (recovered > 0) {
    // A frozen run ends here when anything had to be recovered; other runs carry on with a
    // warning.
    if (request.options.frozen) {
      return AppError::FrozenViolation{
          "interrupted canonical writes require ownership recovery; run sync without --frozen first"};
    }
    recovery::warn_recovered(collector.diagnostics(), recovered);
  }
  // Moving the file lock into the result extends the hold beyond this function. The trailing empty
  // members start out blank for later steps to fill.
  return PreparedSync{std::move(config),
                      std::move(local_config),
                      std::move(effective),
                      std::move(lock),
                      std::move(upserts),
                      std::move(sync_lock),
                      std::move(listings),
                      {},
                      0,
                      {},
                      {},
                      {}};
}

// Runs `prepare` and fills in what it left blank. If resolution or collection fails, `prepared` is
// dropped and the project lock goes with it.
Result<PreparedSync> prepare_and_resolve(const config::ProjectContext& context, const SyncRequest& request,
                                         DiagnosticCollector& collector, const SyncSteps& steps) {
  KIVO_TRY(PreparedSync prepared, prepare(context, request, collector, steps));
  // Recovery has put the store as the last sync left it.
  prepared.store_agents = std::make_shared<StoreAgentsAhead>(paths::StoreLayout(context.project_root).root());
  KIVO_TRY_VOID(steps.resolve_and_stage(context, prepared, request, collector));
  // Stays unset when the manifest declares no package.
  std::optional<std::string> package_name;
  if (prepared.config.package) {
    package_name = prepared.config.package->name;
  }
  // Taken from the effective settings, so targets set only in the local manifest count too.
  const std::vector<std::filesystem::path> own_outputs =
      own_output_dirs(context.project_root, prepared.effective.settings);
  KIVO_TRY(prepared.local_items,
           collect_local_items(context.project_root, package_name, collector.diagnostics(), own_outputs));
  return prepared;
}

}  // namespace kivo::sync
