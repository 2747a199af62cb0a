#pragma once

// `models resolve`: how a name routes to a harness, as an alias, a catalog
// pattern or a model passed through, with the route trace and whether the
// model is runnable there.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/models_args.hpp"
#include "config/manifest_files.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "harness/probe_cache.hpp"
#include "harness/probe_records.hpp"
#include "jsonio/value.hpp"
#include "models/alias.hpp"
#include "models/alias_resolution.hpp"
#include "models/availability.hpp"
#include "models/catalog_cache/catalog_view.hpp"
#include "models/refresh_modes.hpp"
#include "routing/route_records.hpp"
#include "routing/route_trace.hpp"

namespace kivo::config {
struct RoutingPreferences;
}  // namespace kivo::config

namespace kivo::harness {
class HarnessHost;
}  // namespace kivo::harness

namespace kivo::cli::models {

// What `resolve` and `prompting` load first: the configuration (none for a
// missing `kivo.toml`), the alias table of the lock and the configuration,
// and the refresh modes of the two flags (both refused).
struct ModelsProject {
  std::optional<config::ProjectConfig> config;
  kivo::models::AliasTable table;
  kivo::models::RefreshModes modes;
};

Result<ModelsProject> load_models_project(const std::filesystem::path& root, bool refresh_models,
                                          bool no_refresh_models);

// `models resolve NAME`: loads the project's view of models, then explains
// NAME through one of the views below. Errors only before a view runs
// (configuration, lock, both refresh flags, a catalog failure in text mode);
// every view ends with 0 or 1.
Result<int> resolve(const args::ResolveAliasArgs& args, const config::ProjectContext& context, bool json);

// What the routing of one alias or pattern row asks.
struct RouteParts {
  std::string_view model_id;
  std::string_view provider;
  std::optional<std::string_view> explicit_provider;
  const harness::probe::InstalledHarnesses& installed;
  const config::RoutingPreferences& preferences;
  // The alias's own harness, taken with `RouteSource::Alias`.
  std::optional<std::string_view> explicit_harness;
  std::optional<std::span<const std::string>> catalog_keys;
};

// Routes over the catalog alone (no probe is loaded), with the login
// checks of the native harnesses.
routing::RouteAttempt resolve_route(const RouteParts& parts);

// Fills the row's harness, candidates, harness source and availability from
// the route. The route check is lenient: an unverified route counts.
void route_candidates(kivo::models::ResolvedModelAlias& row, const routing::RouteAttempt& decision,
                      const harness::probe::InstalledHarnesses& installed,
                      const config::RoutingPreferences& preferences);

// Whether `model_id` can run on the route's harness, and as what.
kivo::models::ModelAvailability runnable_path(std::string_view model_id, std::string_view provider,
                                              const routing::RouteAttempt& decision);

// A trace of the one routed model, completed on it.
routing::RouteTrace resolve_trace(std::string model_token, std::string canonical_model, std::string model_source,
                                  const routing::RouteAttempt& decision, const config::RoutingPreferences& preferences);

// "route" and "route_trace"; without a selected route "error" becomes
// {"code": "model_candidates_exhausted", "message": M}, M the text already
// stored under "error" (even empty), else "no permitted route for
// requested model".
void route_json(jsonio::Value& out, const routing::RouteTrace& trace);

// "availability", "availability_source" and "runnable_paths"; nothing
// without an availability.
void availability_json(jsonio::Value& out, const std::optional<kivo::models::ModelAvailability>& availability);

// "routing_diagnostics", only when there is one.
void diagnostics_json(jsonio::Value& out, std::span<const std::string> diagnostics);

// "Availability: ..." and the "Runnable via:" lines on standard output.
void print_runnable_via(const std::optional<kivo::models::ModelAvailability>& availability);

// "unknown" without a configuration; "consumer local (kivo.local.toml)",
// "consumer (kivo.toml)" by the manifest that declares NAME; else
// "dependency".
std::string source_label(std::string_view name, const config::ProjectConfig* config);

// "mode", "model", "match", "exclude" and "provider" by the alias's kind;
// keys sorted.
jsonio::Value alias_spec_json(const kivo::models::AliasSpec& spec);

// Everything the views read, prepared by `resolve`.
struct ResolveInputs {
  std::string_view name;
  const kivo::models::AliasTable& table;
  // Null without a catalog.
  const kivo::models::catalog_cache::CatalogView* catalog = nullptr;
  std::optional<std::vector<std::string>> catalog_keys;
  // The empty-cache error's message, in JSON mode.
  std::optional<std::string> cache_error;
  const harness::HarnessHost& host;
  harness::probe::InstalledHarnesses installed;
  const config::RoutingPreferences& preferences;
  const config::ProjectConfig* config = nullptr;
  harness::probe::ProbeRefreshMode probe_mode = harness::probe::ProbeRefreshMode::Auto;
  bool json = false;
};

int resolve_alias_view(const ResolveInputs& in, const kivo::models::ModelAlias& alias);
// `row` is already routed by `decision` and filled.
int resolve_pattern_view(const ResolveInputs& in, const kivo::models::ResolvedModelAlias& row,
                         const routing::RouteAttempt& decision);
int resolve_passthrough_view(const ResolveInputs& in);
int resolve_unavailable_cache_error(const ResolveInputs& in, const kivo::models::ModelAlias& alias);

}  // namespace kivo::cli::models
