#include "cli/commands/models_inventory.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

namespace kivo::cli::models_inventory {
namespace {

namespace km = kivo::models;
using km::catalog_cache::CatalogView;

// "$3.00": the price with exactly two decimals; the dash without one.
std::string price_text(const std::optional<double>& cost) {
  return cost ? fmt::format("${:.2f}", *cost) : std::string(output::k_em_dash);
}

// The keys every catalog view reports about the state of the cache.
void add_cache_keys(nlohmann::json& out, const CatalogView& view) {
  out["cache_available"] = view.fetched_at.has_value();
  out["cache_refresh"] = km::catalog_cache::catalog_status_json(view.status);
  out["cache_warning"] = km::nullable_text_json(km::catalog_cache::catalog_warning(view.status));
}

constexpr output::Column k_alias_columns[] = {{18}, {14}, {36}};
constexpr output::Column k_catalog_columns[] = {
    {18}, {36}, {12}, {10, output::Align::Right}, {10, output::Align::Right}};

std::string aliases_table(const AliasRows& rows, const km::AliasTable& table) {
  std::string text;
  output::append_row(text, k_alias_columns, {"ALIAS", "MODE", "RESOLVED", "DESCRIPTION"});
  for (const auto& [name, row] : rows) {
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

template <class T>
nlohmann::json nullable(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

Result<CatalogView> load_catalog(const std::filesystem::path& project_root, const config::ProjectConfig* config,
                                 bool refresh_models, bool no_refresh_models) {
  KIVO_TRY(km::RefreshModes modes, km::refresh_modes_from_flags(refresh_models, no_refresh_models));
  const config::Settings* settings = config != nullptr ? &config->settings : nullptr;
  return km::catalog_cache::ensure_catalog(project_root / ".kivo", config::models_cache_ttl_hours(settings),
                                           modes.catalog, config::catalog_providers_or_default(settings));
}

void print_catalog_warning(const CatalogView& view) {
  if (std::optional<std::string> warning = km::catalog_cache::catalog_warning(view.status)) {
    output::stderr_stream().write("warning: " + *warning + "\n");
  }
}

AliasRows alias_rows(const km::AliasTable& table, const CatalogView& view) {
  AliasRows rows;
  for (const auto& [name, alias] : table) {
    if (std::optional<km::ResolvedModelAlias> resolved = km::resolve_alias(name, table, view.models)) {
      rows.insert_or_assign(name, std::move(*resolved));
    }
  }
  return rows;
}

std::string_view alias_mode(const km::AliasTable& table, std::string_view name) {
  const km::ModelAlias* alias = table.find(name);
  bool automatic = alias != nullptr && std::holds_alternative<km::AliasSpec::AutoResolve>(alias->spec.value);
  return automatic ? "auto-resolve" : "pinned";
}

nlohmann::json alias_row_json(const km::ResolvedModelAlias& row, const km::AliasTable& table) {
  nlohmann::json out = km::resolved_alias_json(row);
  out.erase("harness_source");
  out["resolved_model"] = row.model_id;
  out["description"] = km::nullable_text_json(row.description);
  out["mode"] = std::string(alias_mode(table, row.name));
  return out;
}

nlohmann::json catalog_row_json(const km::CachedModel& row) {
  nlohmann::json out = nlohmann::json::object();
  out["context_window"] = nullable(row.context_window);
  out["cost_cache_read"] = nullable(row.cost_cache_read);
  out["cost_cache_write"] = nullable(row.cost_cache_write);
  out["cost_input"] = nullable(row.cost_input);
  out["cost_output"] = nullable(row.cost_output);
  out["cost_reasoning"] = nullable(row.cost_reasoning);
  out["description"] = km::nullable_text_json(row.description);
  out["id"] = row.id;
  out["max_output"] = nullable(row.max_output);
  out["provider"] = row.provider;
  out["release_date"] = km::nullable_text_json(row.release_date);
  return out;
}

Result<int> aliases(const args::CatalogViewArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::optional<config::ProjectConfig> config, config::load_project_config_if_present(context.project_root));
  KIVO_TRY(lock::LockFile lock, lock::load_with_alias_check(context.project_root));
  km::AliasTable table = km::build_alias_table(lock.dependency_model_aliases, config ? &config->models : nullptr);
  KIVO_TRY(CatalogView view, load_catalog(context.project_root, config ? &*config : nullptr, args.refresh_models,
                                          args.no_refresh_models));
  AliasRows rows = alias_rows(table, view);
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : rows) {
      list.push_back(alias_row_json(entry.second, table));
    }
    nlohmann::json out = nlohmann::json::object();
    out["aliases"] = std::move(list);
    add_cache_keys(out, view);
    KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented));
    return 0;
  }
  print_catalog_warning(view);
  output::stdout_stream().write(aliases_table(rows, table));
  return 0;
}

Result<int> catalog(const args::CatalogViewArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::optional<config::ProjectConfig> config, config::load_project_config_if_present(context.project_root));
  KIVO_TRY(CatalogView view, load_catalog(context.project_root, config ? &*config : nullptr, args.refresh_models,
                                          args.no_refresh_models));
  if (json) {
    nlohmann::json rows = nlohmann::json::array();
    for (const km::CachedModel& row : view.models) {
      rows.push_back(catalog_row_json(row));
    }
    nlohmann::json out = nlohmann::json::object();
    add_cache_keys(out, view);
    out["catalog"] = std::move(rows);
    out["fetched_at"] = km::nullable_text_json(view.fetched_at);
    KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented));
    return 0;
  }
  print_catalog_warning(view);
  output::stdout_stream().write(catalog_table(view));
  return 0;
}

}  // namespace kivo::cli::models_inventory
