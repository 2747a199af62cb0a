#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compiler/agents/profile.hpp"
#include "models/alias.hpp"
#include "models/refresh_modes.hpp"
#include "types/harness.hpp"

namespace kivo::build::policy {

// One launch as its caller (the bundle assembly, the models prompting
// view) asks for it. Option texts are kept exactly as given.
struct LaunchPolicyRequest {
  std::filesystem::path project_root;
  models::AliasTable aliases;
  // The agent's front matter; the default profile without an agent.
  compiler::agents::AgentProfile profile;
  // `--exclude-harness`, each harness once.
  std::vector<types::Harness> excluded_harnesses;
  std::optional<std::string> agent;
  std::optional<std::string> model;
  // The canonical name of `--harness`.
  std::optional<std::string> harness;
  std::optional<std::string> effort;
  std::optional<std::string> approval;
  std::optional<std::string> sandbox;
  models::RefreshModes refresh;
  // `--literal-model`: `model` is a model id even when it names an alias.
  bool literal_model = false;
};

}  // namespace kivo::build::policy
