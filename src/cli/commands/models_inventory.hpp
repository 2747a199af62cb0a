#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "cli/args/models_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "jsonio/value.hpp"
#include "models/alias.hpp"
#include "models/alias_resolution.hpp"
#include "models/catalog_cache/catalog_view.hpp"
#include "models/inventory_json.hpp"
#include "models/possible.hpp"
#include "models/visibility.hpp"
#include "types/ordered_map.hpp"

namespace kivo::config {
struct ProjectConfig;
struct RoutingPreferences;
}  // namespace kivo::config

// The read-only views of the models family: `models aliases`, `models
// catalog` and `models list`, with the catalog loader and the pieces the
// other models views share.
namespace kivo::cli::models_inventory {

// The catalog of the project at `project_root` by the two refresh flags
// (Force, CacheOnly, else Auto), with the lifetime and providers of
// `config` (the defaults when null). Both flags: `ConfigError::Invalid`
// "--refresh-models and --no-refresh-models cannot be used together",
// before any file is touched. The catalog's own errors come back unchanged.
Result<kivo::models::catalog_cache::CatalogView> load_catalog(const std::filesystem::path& project_root,
                                                              const config::ProjectConfig* config,
                                                              bool refresh_models, bool no_refresh_models);

// "warning: {}" on standard error when the view's status earns a warning.
void print_catalog_warning(const kivo::models::catalog_cache::CatalogView& view);

// Resolved aliases by name, in table order.
using AliasRows = types::OrderedMap<kivo::models::ResolvedModelAlias>;

// Every alias of `table` resolved against the catalog; one that does not
// resolve (an auto-resolving alias matching no catalog model) is left out.
AliasRows alias_rows(const kivo::models::AliasTable& table, const kivo::models::catalog_cache::CatalogView& view);

// "auto-resolve" for an alias that chooses from the catalog, else "pinned".
std::string_view alias_mode(const kivo::models::AliasTable& table, std::string_view name);

// The resolved alias object without "harness_source", with "resolved_model",
// "description" (null when none) and "mode"; keys sorted.
jsonio::Value alias_row_json(const kivo::models::ResolvedModelAlias& row, const kivo::models::AliasTable& table);

// Every key always present, null for what the row lacks; keys sorted.
jsonio::Value catalog_row_json(const kivo::models::CachedModel& row);

// `models aliases` and `models catalog`: a table on standard output, or one
// indented JSON document. Exit code 0.
Result<int> aliases(const args::CatalogViewArgs& args, const config::ProjectContext& context, bool json);
Result<int> catalog(const args::CatalogViewArgs& args, const config::ProjectContext& context, bool json);

// `models list`: exit code 0, or 1 for the cache-unavailable document in
// JSON mode.
Result<int> list(const args::ModelsListArgs& args, const config::ProjectContext& context, bool json);

// The listing context of one `models list` run over `view` and `host`,
// which it borrows; the harnesses the targets permit come from `preferences`.
kivo::models::possible::ListingContext build_listing_context(const kivo::models::catalog_cache::CatalogView& view,
                                                             const harness::HarnessHost& host,
                                                             const config::RoutingPreferences& preferences);

using HarnessListing = std::pair<types::Harness, std::vector<kivo::models::possible::ListedModel>>;

// The listings computed so far, moved out in harness order.
std::vector<HarnessListing> take_listings(kivo::models::possible::ListingContext& context);

// Whether `alias` points at `row`: the alias's model id (without a leading
// "provider/") equals the row's model id, and its provider the row's when
// the row has one.
bool alias_matches_row(const kivo::models::CuratedModelRow& row, const kivo::models::ResolvedModelAlias& alias);

// The VIA column's width: the longest "via" text in bytes, at least 18.
std::size_t via_width(std::span<const jsonio::Value> rows);

// The JSON forms of the availability records, shared with the models module.
using kivo::models::availability_evidence_json;
using kivo::models::availability_json;
using kivo::models::availability_source_json;
using kivo::models::availability_status_json;
using kivo::models::harness_model_json;
using kivo::models::probe_source_json;
using kivo::models::row_kind_json;
using kivo::models::tier_scope_json;

}  // namespace kivo::cli::models_inventory
