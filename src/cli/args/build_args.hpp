#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/args/fwd.hpp"

// The `build` family and its one sub-command.
namespace kivo::cli::args {

// Only `--agent` is declared so far: the dispatcher runs a launch bundle
// without an agent where no project is found.
struct LaunchBundleArgs {
  std::optional<std::string> agent;  // none: an ad-hoc launch
};

struct BuildCommand {
  struct LaunchBundle {
    LaunchBundleArgs args;
  };
  using Value = std::variant<LaunchBundle>;
  Value value;
};

struct BuildArgs {
  BuildCommand command;
};

void declare_build(grammar::Command& command);
BuildArgs read_build(ArgReader& reader);

}  // namespace kivo::cli::args
