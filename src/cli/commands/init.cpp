/*
 * Makes a directory a project and optionally links targets into it. `run` calls `init_project`,
 * which creates the store directory, seeds a missing manifest and settles the target directory,
 * and then passes the resulting `InitOutcome` on to the links, the compile check and the output.
 * The manifest's `managed_root` is written through `store_managed_root`, which `set_managed_root`
 * also uses. The steps are not undone when a later one fails, and a second run picks up from what
 * it finds on disk.
 */
#include "cli/commands/init.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "cli/args/link_args.hpp"
#include "cli/commands/check.hpp"
#include "cli/commands/link.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/status_lines.hpp"
#include "config/manifest_files.hpp"
#include "config/project_context.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/atomic_write.hpp"

namespace kivo::cli::init {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_init_seed = "[dependencies]\n";

// `Always` is for a manifest that was just seeded: its `managed_root` may already equal the wanted
// value, none, yet the file still has to be rewritten.
enum class InitSave : std::uint8_t { WhenChanged, Always };

Result<void> store_managed_root(const stdfs::path& project_root, const std::optional<std::string>& target,
                                InitSave save, Diagnostics& diagnostics) {
  Result<config::Config> manifest = config::load_config(project_root);
  if (!manifest) {
    if (config::is_missing_manifest(manifest.error())) {
      return {};
    }
    return std::move(manifest).error();
  }
  // Two empty optionals compare equal, so clearing a `managed_root` that was never set writes
  // nothing.
  if (save == InitSave::WhenChanged && manifest->settings.managed_root == target) {
    return {};
  }
  manifest->settings.managed_root = target;
  KIVO_TRY_VOID(config::save_config(project_root, *manifest, diagnostics));
  return {};
}

Result<void> init_check_target_name(const std::string& target) {
  if (target.find_first_of("/\\") != std::string::npos) {
    return error::invalid_config(fmt::format(
        "`{}` looks like a path — TARGET should be a directory name like `.claude` or `.codex`. Use `--root` to "
        "specify project root.",
        target));
  }
  // Each of these joined with the project root would name the root itself or its parent.
  if (target.empty() || target == "." || target == "..") {
    return error::invalid_config(
        fmt::format("`{}` is not a valid target name — use a directory name like `.claude` or `.codex`.", target));
  }
  return {};
}

Result<stdfs::path> init_chosen_root(const std::optional<stdfs::path>& root) {
  if (root) {
    return *root;
  }
  std::error_code ec;
  stdfs::path current = stdfs::current_path(ec);
  if (ec) {
    return AppError::Internal{"cannot determine current directory: " + ec.message()};
  }
  return current;
}

Result<void> init_create_dirs(const stdfs::path& dir) {
  std::error_code ec;
  // A directory that is already there is no error, which lets `init` run again on the same
  // project.
  stdfs::create_directories(dir, ec);
  if (ec) {
    return error::io_error(ec);
  }
  return {};
}

// One `--link` of `init`, as `kivo link TARGET` would run it; a refused
// link leaves the project made so far.
Result<int> init_link_one(const std::string& target, const config::ProjectContext& context, bool json) {
  return link::run(args::LinkArgs{target, false}, context, json);
}

}  // namespace

Result<void> set_managed_root(const stdfs::path& project_root, const std::optional<std::string>& target,
                              Diagnostics& diagnostics) {
  return store_managed_root(project_root, target, InitSave::WhenChanged, diagnostics);
}

Result<InitOutcome> init_project(const std::optional<stdfs::path>& root, const std::optional<std::string>& target) {
  InitOutcome outcome;
  KIVO_TRY(outcome.project_root, init_chosen_root(root));
  const stdfs::path& project_root = outcome.project_root;
  KIVO_TRY_VOID(init_create_dirs(paths::StoreLayout(project_root).root()));

  stdfs::path manifest_path = project_root / config::k_project_manifest_file;
  std::error_code ec;
  std::ignore = stdfs::status(manifest_path, ec);
  // Settled before the seed is written, since afterwards the file exists in either case.
  outcome.already_initialized = !ec;
  if (!outcome.already_initialized) {
    KIVO_TRY_VOID(fs::atomic_write(manifest_path, k_init_seed));
  }
  // The seed becomes the writer's form at once; an existing manifest keeps
  // its bytes unless its `managed_root` changes.
  InitSave save = outcome.already_initialized ? InitSave::WhenChanged : InitSave::Always;

  std::optional<std::string> chosen = target;
  // Without a target on the command line the recorded one is used, so a plain `init` makes its
  // directory again if it has gone.
  if (!chosen) {
    Result<config::Config> manifest = config::load_config(project_root);
    if (manifest) {
      chosen = manifest->settings.managed_root;
    } else if (!config::is_missing_manifest(manifest.error())) {
      return std::move(manifest).error();
    }
  }
  // With `WhenChanged` this writes nothing, because no target here means the manifest has none;
  // with `Always` it rewrites the seed.
  if (!chosen) {
    KIVO_TRY_VOID(store_managed_root(project_root, std::nullopt, save, outcome.diagnostics));
    return outcome;
  }
  // A name that came from the manifest passes the same check, as that file can be edited by hand.
  KIVO_TRY_VOID(init_check_target_name(*chosen));
  stdfs::path managed = project_root / *chosen;
  KIVO_TRY_VOID(init_create_dirs(managed));
  // Recorded after the directory is made, so a failed creation leaves `managed_root` as it was.
  KIVO_TRY_VOID(store_managed_root(project_root, chosen, save, outcome.diagnostics));
  outcome.managed_root = std::move(managed);
  return outcome;
}

Result<int> run(const args::InitArgs& args, const std::optional<stdfs::path>& root, bool json) {
  KIVO_TRY(InitOutcome outcome, init_project(root, args.target));
  output::print_diagnostics(outcome.diagnostics);
  if (!json) {
    if (outcome.already_initialized) {
      output::Sink::file(stdout).write(fmt::format("  {} already initialized\n", outcome.project_root.string()));
    } else {
      output::print_success(fmt::format("initialized {} with kivo.toml", outcome.project_root.string()));
    }
  }
  if (!args.link.empty()) {
    // Without a target the store directory takes the place of the managed root in the context.
    stdfs::path managed =
        outcome.managed_root ? *outcome.managed_root : paths::StoreLayout(outcome.project_root).root();
    KIVO_TRY(config::ProjectContext context, config::build_project_context(outcome.project_root, managed));
    for (const std::string& target : args.link) {
      // The first refused link ends the command, before the compile check and the final document.
      KIVO_TRY_VOID(init_link_one(target, context, json));
    }
  }
  KIVO_TRY(Diagnostics diagnostics, check::compile_check(outcome.project_root, 1));
  if (json) {
    using jsonio::Value;
    Value document = Value::object(
        {{"already_initialized", Value::boolean(outcome.already_initialized)},
         {"links", jsonio::string_array(args.link)},
         {"managed_root", outcome.managed_root ? Value::string(outcome.managed_root->string()) : Value::null()},
         {"ok", Value::boolean(true)},
         {"project_root", Value::string(outcome.project_root.string())}});
    KIVO_TRY_VOID(output::print_json(document, output::JsonLayout::Compact, jsonio::Keys::Sorted));
  } else if (!diagnostics.empty()) {
    output::print_diagnostics(diagnostics);
  }
  return 0;
}

}  // namespace kivo::cli::init
