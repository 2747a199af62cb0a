#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/fwd.hpp"
#include "types/harness.hpp"
#include "types/policy_mode.hpp"

// The `build` family and its one sub-command.
namespace kivo::cli::args {

// What the user typed for one launch bundle; nothing here is checked
// against the project.
struct LaunchBundleArgs {
  std::optional<std::string> agent;                    // none: an ad-hoc launch
  std::optional<std::filesystem::path> fallback_root;  // consulted only for agents and skills the project lacks
  std::optional<std::string> model;                    // may be empty: the harness's default model
  bool literal_model = false;                          // only with `model`
  std::optional<types::Harness> harness;
  std::vector<types::Harness> excluded_harnesses;  // `--exclude-harness`, in order, repeats kept
  std::optional<types::Effort> effort;
  std::optional<types::ApprovalMode> approval;
  std::optional<types::SandboxMode> sandbox;
  std::vector<std::string> extra_skills;  // `--skill`, split at ',', repeats kept
  bool refresh_models = false;
  bool no_refresh_models = false;
  friend bool operator==(const LaunchBundleArgs&, const LaunchBundleArgs&) = default;
};

struct BuildCommand {
  struct LaunchBundle {
    LaunchBundleArgs args;
    friend bool operator==(const LaunchBundle&, const LaunchBundle&) = default;
  };
  using Value = std::variant<LaunchBundle>;
  Value value;
  friend bool operator==(const BuildCommand&, const BuildCommand&) = default;
};

struct BuildArgs {
  BuildCommand command;
  friend bool operator==(const BuildArgs&, const BuildArgs&) = default;
};

void declare_build(grammar::Command& command);
BuildArgs read_build(ArgReader& reader);

}  // namespace kivo::cli::args
