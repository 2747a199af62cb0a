#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/args/init_args.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"

namespace kivo::cli::init {

// What `init_project` made or found.
struct InitOutcome {
  // The `--root` value as typed (not canonicalised), or the current directory.
  std::filesystem::path project_root;
  // The project root joined with the target directory; none without one.
  std::optional<std::filesystem::path> managed_root;
  bool already_initialized = false;  // `kivo.toml` existed before the call
  // What rewriting an existing manifest drops.
  Diagnostics diagnostics;
};

// Makes `root` (none: the current directory) a project: `.kivo/`, and
// `kivo.toml` seeded and then written in the manifest writer's form when it
// is missing. The target is `target`, else the manifest's `managed_root`;
// one is checked as a plain directory name, created, and recorded as
// `managed_root`. An existing manifest is rewritten only when its
// `managed_root` really changes, so a repeated `init` keeps its bytes. What
// was created stays when a later step fails. Also the auto-initialisation
// of `add` and `link`, with no target.
Result<InitOutcome> init_project(const std::optional<std::filesystem::path>& root,
                                 const std::optional<std::string>& target);

// Sets (or, with none, clears) `managed_root` in `kivo.toml` and saves the
// manifest when that changes it, warning into `diagnostics` of what the
// rewrite drops. A missing manifest is left missing.
Result<void> set_managed_root(const std::filesystem::path& project_root, const std::optional<std::string>& target,
                              Diagnostics& diagnostics);

// `kivo init [TARGET] [--link DIR]...`: `init_project`, its line (text
// mode), each `--link` in order, then the compile check of the project,
// whose diagnostics go to standard error in text mode; with `json` one
// document after the links' own. What a rewrite of the manifest drops is
// told on standard error in both modes. Returns 0 whatever the diagnostics say.
Result<int> run(const args::InitArgs& args, const std::optional<std::filesystem::path>& root, bool json);

}  // namespace kivo::cli::init
