#include "sync/host_context.hpp"

#include <memory>

#include "harness/host.hpp"
#include "harness/program_lookup.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "models/names.hpp"
#include "types/harness.hpp"

namespace kivo::sync {

compiler::native_agents::NativeModelRouter build_host_context(const models::AliasTable& aliases,
                                                              std::span<const models::CachedModel> catalog,
                                                              const config::RoutingPreferences& preferences,
                                                              harness::probe::ProbeRefreshMode probe_mode) {
  harness::HarnessHost host =
      harness::host::build_host(models::catalog_cache::is_offline(), probe_mode, harness::probe::find_harness_program);
  compiler::native_agents::NativeModelRouter router;
  router.installed = host.installed();
  for (const types::HarnessDescriptor& descriptor : types::HARNESS_DESCRIPTORS) {
    router.installed.emplace(descriptor.name);
  }
  router.aliases = aliases;
  router.catalog.assign(catalog.begin(), catalog.end());
  router.preferences = preferences;
  router.catalog_model_keys = models::catalog_model_keys(catalog);
  router.host = std::make_unique<compiler::native_agents::ProbeRouteHost>(std::move(host));
  return router;
}

}  // namespace kivo::sync
