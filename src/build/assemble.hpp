#pragma once

// The assembly of one launch bundle: the agent and its profile, the
// project's configuration, the launch policy, the prompt and the tools
// lowered for the chosen harness. Reads files only; no project file is
// written and no lock taken.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/launch_bundle.hpp"
#include "compiler/harness_traits.hpp"
#include "error/result.hpp"
#include "models/refresh_modes.hpp"
#include "routing/route_trace.hpp"
#include "types/harness.hpp"

namespace kivo::build {

struct LaunchBundleRequest {
  std::vector<types::Harness> excluded_harnesses;  // repeats are dropped by the assembly
  std::vector<std::string> extra_skills;
  std::optional<std::string> agent;
  std::optional<std::filesystem::path> fallback_root;
  std::optional<std::string> model;
  std::optional<std::string> harness;  // canonical name
  std::optional<std::string> effort;
  std::optional<std::string> approval;
  std::optional<std::string> sandbox;
  models::RefreshModes refresh;
  bool literal_model = false;
};

Result<LaunchBundle> assemble_launch_bundle(const std::filesystem::path& project_root, LaunchBundleRequest request);

// The traits of the harness named `name`, or `ConfigError::Invalid`
// "invalid harness `{}` for launch bundle resolution; expected one of:
// claude, codex, pi, opencode, cursor".
Result<const compiler::HarnessTraits*> check_bundle_harness(std::string_view name);

enum class ToolListMode : std::uint8_t { Allowed = 0, Disallowed = 1 };

// Each entry in the harness's spelling, trimmed, blank and repeated names
// dropped; an entry only the naming convention could spell adds a warning.
std::vector<std::string> lower_bundle_tools(const std::vector<std::string>& entries,
                                            const compiler::HarnessTraits& traits, ToolListMode mode,
                                            std::vector<std::string>& warnings);

// A configuration error as `AppError::Routing` `invalid_config` carrying
// `trace`, its message the error's full text; any other error unchanged.
AppError invalid_config_error(const routing::RouteTrace& trace, AppError error);

}  // namespace kivo::build
