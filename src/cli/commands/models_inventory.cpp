/*
 * Builds the alias and catalog views of the models family, along with the pieces that the models
 * list view reuses. Each view loads the optional manifest first and then the catalog, whose
 * refresh mode comes from the two command-line flags; the alias view also reads the lock in
 * between, to merge dependency aliases with the project's own. The loaded rows are then written
 * either as a text table, with any cache warning on standard error, or as one JSON document that
 * carries the warning inside it. Nothing is kept between calls, and a failing step returns its
 * error before any output is written.
 */
#include "cli/commands/models_inventory.hpp"

#include <fmt/format.h>

#include <string>

#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/table.hpp"
#include "config/manifest_files.hpp"
#include "lock/load.hpp"
#include "models/alias_table.hpp"
#include "models/catalog_cache/ensure.hpp"
#include "models/catalog_cache/status_json.hpp"
#include "models/refresh_modes.hpp"
#include "models/resolved_alias_json.hpp"
#include "paths/store_layout.hpp"

namespace kivo::cli::models_inventory {
namespace {

namespace km = kivo::models;
using jsonio::Value;
using km::catalog_cache::CatalogView;

// "$3.00": the price with exactly two decimals; the dash without one.
std::string price_text(const std::optional<double>& cost) {
  // A cost of 2.5 gives "$2.50" and a cost of 0 gives "$0.00"; only an absent cost becomes the
  // dash, so free and unknown stay apart.
  return cost ? fmt::format("${:.2f}", *cost) : std::string(output::k_em_dash);
}

// The keys every catalog view reports about the state of the cache.
void add_cache_keys(Value& out, const CatalogView& view) {
  // Availability is judged by the fetch time and not by the number of rows, so a fetched catalog
  // that holds no models still counts as available.
  out.set("cache_available", Value::boolean(view.fetched_at.has_value()));
  out.set("cache_refresh", km::catalog_cache::catalog_status_json(view.status));
  out.set("cache_warning", km::nullable_text_json(km::catalog_cache::catalog_warning(view.status)));
}

// One width fewer than there are headings, here and in the catalog columns: the trailing
// DESCRIPTION cell has no entry. A new column needs its width at the matching position, or the
// later ones shift.
constexpr output::Column k_alias_columns[] = {{18}, {14}, {36}};
constexpr output::Column k_catalog_columns[] = {
    {18}, {36}, {12}, {10, output::Align::Right}, {10, output::Align::Right}};

std::string aliases_table(const AliasRows& rows, const km::AliasTable& table) {
  std::string text;
  output::append_row(text, k_alias_columns, {"ALIAS", "MODE", "RESOLVED", "DESCRIPTION"});
  for (const auto& [name, row] : rows) {
    // The mode is looked up in the alias table by name, because it depends on how the alias was
    // specified and not on the model it resolved to.
    output::append_row(text, k_alias_columns,
                       {name, alias_mode(table, name), row.model_id, row.description.value_or("")});
  }
  return text;
}

std::string catalog_table(const CatalogView& view) {
  std::string text;
  output::append_row(text, k_catalog_columns, {"PROVIDER", "MODEL", "RELEASE", "INPUT", "OUTPUT", "DESCRIPTION"});
  for (const km::CachedModel& row : view.models) {
    // The temporaries live until the row is written.
    output::append_row(text, k_catalog_columns,
                       {row.provider, row.id, row.release_date ? std::string_view(*row.release_date) : output::k_em_dash,
                        price_text(row.cost_input), price_text(row.cost_output), row.description.value_or("")});
  }
  return text;
}

// Two overloads keep token counts as JSON integers and costs as floating numbers; in both, an
// absent value becomes null and never 0.
Value nullable(const std::optional<std::uint64_t>& value) {
  return value ? Value::unsigned_integer(*value) : Value::null();
}

Value nullable(const std::optional<double>& value) { return value ? Value::floating(*value) : Value::null(); }

}  // namespace

Result<CatalogView> load_catalog(const std::filesystem::path& project_root, const config::ProjectConfig* config,
                                 bool refresh_models, bool no_refresh_models) {
  // The flags are settled first, so a contradictory pair returns its error before the cache
  // directory is looked at.
  KIVO_TRY(km::RefreshModes modes, km::refresh_modes_from_flags(refresh_models, no_refresh_models));
  // Null settings stand for a project without a manifest and are passed on to the helpers that
  // supply lifetime and providers.
  const config::Settings* settings = config != nullptr ? &config->settings : nullptr;
  return km::catalog_cache::ensure_catalog(paths::StoreLayout(project_root).root(),
                                           config::models_cache_ttl_hours(settings), modes.catalog,
                                           config::catalog_providers_or_default(settings));
}

void print_catalog_warning(const CatalogView& view) {
  if (std::optional<std::string> warning = km::catalog_cache::catalog_warning(view.status)) {
    output::stderr_stream().write("warning: " + *warning + "\n");
  }
}

AliasRows alias_rows(const km::AliasTable& table, const CatalogView& view) {
  AliasRows rows;
  for (const auto& [name, alias] : table) {
    // Resolution gets the whole table along with the catalog models. An alias without a result is
    // skipped silently, so the returned rows can be fewer than the table's entries.
    if (std::optional<km::ResolvedModelAlias> resolved = km::resolve_alias(name, table, view.models)) {
      rows.insert_or_assign(name, std::move(*resolved));
    }
  }
  return rows;
}

std::string_view alias_mode(const km::AliasTable& table, std::string_view name) {
  const km::ModelAlias* alias = table.find(name);
  // A name missing from the table also ends up as "pinned", since only a found, auto-resolving
  // alias is tested for.
  bool automatic = alias != nullptr && std::holds_alternative<km::AliasSpec::AutoResolve>(alias->spec.value);
  return automatic ? "auto-resolve" : "pinned";
}

Value alias_row_json(const km::ResolvedModelAlias& row, const km::AliasTable& table) {
  // Starts from the shared JSON form and adjusts it for this view. The description is set
  // explicitly so that the key is there, with null, even for an alias without one; sorting comes
  // last because the keys set here may land at the end.
  Value out = km::resolved_alias_json(row);
  out.erase("harness_source");
  out.set("resolved_model", Value::string(row.model_id));
  out.set("description", km::nullable_text_json(row.description));
  out.set("mode", Value::string(std::string(alias_mode(table, row.name))));
  return jsonio::sorted(std::move(out));
}

Value catalog_row_json(const km::CachedModel& row) {
  return Value::object({{"context_window", nullable(row.context_window)},
                        {"cost_cache_read", nullable(row.cost_cache_read)},
                        {"cost_cache_write", nullable(row.cost_cache_write)},
                        {"cost_input", nullable(row.cost_input)},
                        {"cost_output", nullable(row.cost_output)},
                        {"cost_reasoning", nullable(row.cost_reasoning)},
                        {"description", km::nullable_text_json(row.description)},
                        {"id", Value::string(row.id)},
                        {"max_output", nullable(row.max_output)},
                        {"provider", Value::string(row.provider)},
                        {"release_date", km::nullable_text_json(row.release_date)}});
}

Result<int> aliases(const args::CatalogViewArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::optional<config::ProjectConfig> config, config::load_project_config_if_present(context.project_root));
  // The lock is loaded before the catalog, so a lock that cannot be read ends the command before a
  // fetch might be started.
  KIVO_TRY(lock::LockFile lock, lock::load_with_alias_check(context.project_root));
  // Without a manifest only the aliases brought in by dependencies go into the table.
  km::AliasTable table = km::build_alias_table(lock.dependency_model_aliases, config ? &config->models : nullptr);
  KIVO_TRY(CatalogView view, load_catalog(context.project_root, config ? &*config : nullptr, args.refresh_models,
                                          args.no_refresh_models));
  AliasRows rows = alias_rows(table, view);
  // The JSON branch writes no warning to standard error; `add_cache_keys` puts it into the
  // document instead.
  if (json) {
    Value list = Value::array();
    for (const auto& entry : rows) {
      list.push_back(alias_row_json(entry.second, table));
    }
    Value out = Value::object({{"aliases", std::move(list)}});
    add_cache_keys(out, view);
    KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented, jsonio::Keys::Sorted));
    return 0;
  }
  print_catalog_warning(view);
  output::stdout_stream().write(aliases_table(rows, table));
  return 0;
}

Result<int> catalog(const args::CatalogViewArgs& args, const config::ProjectContext& context, bool json) {
  // No lock is read here, since this view shows catalog rows alone; it therefore works even where
  // the alias view would fail on the lock.
  KIVO_TRY(std::optional<config::ProjectConfig> config, config::load_project_config_if_present(context.project_root));
  KIVO_TRY(CatalogView view, load_catalog(context.project_root, config ? &*config : nullptr, args.refresh_models,
                                          args.no_refresh_models));
  if (json) {
    Value rows = Value::array();
    for (const km::CachedModel& row : view.models) {
      rows.push_back(catalog_row_json(row));
    }
    // The order in which the keys are added does not matter, as printing sorts them.
    Value out = Value::object();
    add_cache_keys(out, view);
    out.set("catalog", std::move(rows));
    out.set("fetched_at", km::nullable_text_json(view.fetched_at));
    KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented, jsonio::Keys::Sorted));
    return 0;
  }
  print_catalog_warning(view);
  output::stdout_stream().write(catalog_table(view));
  return 0;
}

}  // namespace kivo::cli::models_inventory
