/*
 * Runs the `kivo models` command family: one visitor turns the parsed sub-command into a call, to
 * the inventory and prompting views or to the functions here. Those fetch the catalog by force,
 * store a pinned alias, and serve as entry points for the detached probe and catalog workers. They
 * share no state; each takes what it needs from the project context or its arguments, and the
 * first failing step ends the run with its error. The alias writer must take the sync lock before
 * it reads the manifest, and the catalog worker must have its directory checked before it starts.
 */
#include "cli/commands/models.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "cli/commands/models_inventory.hpp"
#include "cli/commands/models_prompting.hpp"
#include "cli/commands/models_resolve.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/status_lines.hpp"
#include "config/manifest_files.hpp"
#include "error/command_hint.hpp"
#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "models/catalog_cache/ensure.hpp"
#include "models/catalog_cache/worker.hpp"
#include "paths/containment.hpp"
#include "paths/store_layout.hpp"
#include "sync/sync_lock.hpp"
#include "types/harness.hpp"

namespace kivo::cli::models {
namespace {

// Takes the error_code overload, so a path that does not exist or cannot be resolved yields none
// instead of an exception. Symbolic links and `..` are resolved in the result, which lets two
// spellings of one directory compare equal.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return out;
}

// The worker writes into the directory it is given: it must be this
// project's own kivo directory, however the path was spelled.
bool is_project_kivo_dir(const std::filesystem::path& given, const std::filesystem::path& project_root) {
  // All three paths must exist to be canonical, so a project whose kivo directory has not been
  // created yet is refused here.
  std::optional<std::filesystem::path> root = canonical_or_none(project_root);
  std::optional<std::filesystem::path> kivo_dir = canonical_or_none(paths::StoreLayout(project_root).root());
  std::optional<std::filesystem::path> named = canonical_or_none(given);
  if (!root || !kivo_dir || !named) {
    return false;
  }
  // Equality alone would not do: if the kivo directory is a symbolic link, both sides resolve to
  // its target. The containment test refuses a target outside the project, and the last test a
  // link that leads back to the project root itself.
  return *named == *kivo_dir && paths::lies_within(*kivo_dir, *root) && *kivo_dir != *root;
}

// The sub-commands in `ModelsCommand` order.
struct ModelsDispatch {
  // Borrowed from the caller of `run`; the visitor lives only for the one visit.
  const config::ProjectContext& context;
  bool json;

  Result<int> operator()(const args::ModelsCommand::Refresh&) const { return refresh(context, json); }
  Result<int> operator()(const args::ModelsCommand::List& sub) const {
    return models_inventory::list(sub.args, context, json);
  }
  Result<int> operator()(const args::ModelsCommand::Aliases& sub) const {
    return models_inventory::aliases(sub.args, context, json);
  }
  Result<int> operator()(const args::ModelsCommand::Catalog& sub) const {
    return models_inventory::catalog(sub.args, context, json);
  }
  Result<int> operator()(const args::ModelsCommand::Resolve& sub) const { return resolve(sub.args, context, json); }
  Result<int> operator()(const args::ModelsCommand::Prompting& sub) const {
    return models_prompting::run(sub.args, context, json);
  }
  Result<int> operator()(const args::ModelsCommand::Alias& sub) const { return add_alias(sub.args, context, json); }
  Result<int> operator()(const args::ModelsCommand::RefreshProbe& sub) const { return refresh_probe(sub.args); }
  Result<int> operator()(const args::ModelsCommand::RefreshCatalog& sub) const {
    return refresh_catalog(sub.args, context);
  }
};

}  // namespace

Result<int> run(const args::ModelsArgs& args, const config::ProjectContext& context, bool json) {
  return std::visit(ModelsDispatch{context, json}, args.command.value);
}

Result<int> refresh(const config::ProjectContext& context, bool json) {
  // A project without a manifest is no error: the settings stay null, and the lifetime and
  // provider helpers below are called with that null.
  KIVO_TRY(std::optional<config::ProjectConfig> config, config::load_project_config_if_present(context.project_root));
  const config::Settings* settings = config ? &config->settings : nullptr;
  output::ColorStream err = output::stderr_stream();
  err.write("Fetching models catalog... ");
  // The announcement has no newline yet, so it is flushed by hand to be seen while the fetch is
  // still running.
  std::fflush(stderr);
  KIVO_TRY(kivo::models::catalog_cache::CatalogView view,
           kivo::models::catalog_cache::ensure_catalog(
               paths::StoreLayout(context.project_root).root(), config::models_cache_ttl_hours(settings),
               kivo::models::catalog_cache::RefreshMode::Force, config::catalog_providers_or_default(settings)));
  // A fetch that failed over an existing cache arrives here as a status with a warning, not as an
  // error, so the run goes on and still exits with 0.
  std::optional<std::string> warning = kivo::models::catalog_cache::catalog_warning(view.status);
  // Offline, the cache is served as it stands: "done." would claim a fetch
  // that never happened.
  const bool offline =
      !warning && std::holds_alternative<kivo::models::catalog_cache::CatalogStatus::Offline>(view.status.value);
  // From here on `warning` is set in the offline case too, which is why `offline` was worked out
  // first and is tested first when the lead is chosen below.
  if (offline) {
    warning = fmt::format("KIVO_OFFLINE is set, so the catalog was not fetched; unset it for the refresh (`env -u "
                          "KIVO_OFFLINE {}`)",
                          config::command_hint("kivo models refresh"));
  }
  if (warning) {
    err.write("warning: " + *warning + "\n");
  } else if (!json) {
    err.write("done.\n");
  }
  if (!json) {
    // Three outcomes, with 120 models: "Cached 120 models" after a clean fetch, "Using stale
    // models cache with 120 models" after a warning, and "Using models cache with 120 models" when
    // offline.
    std::string_view lead = offline ? "Using models cache with " : warning ? "Using stale models cache with " : "Cached ";
    output::stdout_stream().write(
        fmt::format("{}{} models in .kivo/models-cache.json\n", lead, view.models.size()));
    return 0;
  }
  using jsonio::Value;
  Value out = Value::object({{"status", Value::string("ok")},
                             {"models_count", Value::unsigned_integer(view.models.size())},
                             {"fetched_at", jsonio::string_or_null(view.fetched_at)}});
  // The key appears only when there is something to warn about, unlike in the inventory views,
  // where it is present with null.
  if (warning) {
    out.insert("cache_warning", Value::string(*warning));
  }
  KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented, jsonio::Keys::Sorted));
  return 0;
}

Result<int> add_alias(const args::AddAliasArgs& args, const config::ProjectContext& context, bool json) {
  // Parsed before the lock is taken, so a mistyped harness neither waits for another writer nor
  // touches the manifest.
  std::optional<types::Harness> harness = types::parse_harness(args.harness);
  if (!harness) {
    return error::invalid_config(
        fmt::format("invalid harness '{}'; valid harnesses: {}", args.harness, types::harness_names_joined()));
  }
  // The descriptor's name, not the text the user typed, is what gets stored and reported.
  std::string_view harness_name = types::descriptor(*harness).name;
  // Every writer of kivo.toml holds the sync lock from its read to its
  // write, so that two changes made at once both land.
  KIVO_TRY(fs::FileLock lock, kivo::sync::lock_project(context.project_root));
  KIVO_TRY(config::Config config, config::load_config(context.project_root));
  kivo::models::ModelAlias alias;
  alias.harness = std::string(harness_name);
  alias.description = args.description;
  alias.spec.value = kivo::models::AliasSpec::Pinned{args.model_id, std::nullopt};
  // An existing alias of that name is replaced as a whole: its old harness, model and description
  // are all dropped, so leaving out the description clears it.
  config.models.insert_or_assign(args.name, std::move(alias));
  Diagnostics diagnostics;
  KIVO_TRY_VOID(config::save_config(context.project_root, config, diagnostics));
  // Reached only after a successful save; a failed one has already returned its error, and the
  // lock is released on either way out.
  output::print_diagnostics(diagnostics);
  if (!json) {
    output::stdout_stream().write(
        fmt::format("Added alias `{}` \xE2\x86\x92 {} (harness: {})\n", args.name, args.model_id, harness_name));
    return 0;
  }
  using jsonio::Value;
  Value out = Value::object({{"status", Value::string("ok")},
                             {"alias", Value::string(args.name)},
                             {"model", Value::string(args.model_id)},
                             {"harness", Value::string(std::string(harness_name))}});
  KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented, jsonio::Keys::Sorted));
  return 0;
}

Result<int> refresh_probe(const args::RefreshProbeArgs& args) {
  // Compared byte for byte: the spawners write these words themselves.
  if (args.target == "cursor") {
    return harness::probe::run_cursor_refresh();
  }
  if (args.target == "opencode") {
    return harness::probe::run_opencode_refresh();
  }
  if (args.target == "pi") {
    return harness::probe::run_pi_refresh();
  }
  // An exit code rather than an error, so the front end has nothing to print for it.
  return 1;
}

Result<int> refresh_catalog(const args::RefreshCatalogArgs& args, const config::ProjectContext& context) {
  // Checked before the worker gets the path, because the worker writes there; the directory comes
  // from the command line, while the root comes from the context.
  if (!is_project_kivo_dir(args.kivo_dir, context.project_root)) {
    return error::invalid_config("internal catalog worker path does not match project root");
  }
  KIVO_TRY_VOID(kivo::models::catalog_cache::run_refresh_worker(args.kivo_dir, args.refresh_after_hours, args.providers,
                                                                 args.expected_revision, args.claim_token));
  return 0;
}

}  // namespace kivo::cli::models
