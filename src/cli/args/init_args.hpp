#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/fwd.hpp"
#include "cli/args/list_show.hpp"

// The arguments of init and agents.
namespace kivo::cli::args {

struct InitArgs {
  std::optional<std::string> target;  // a managed output directory to create
  std::vector<std::string> link;      // `--link DIR`, once per directory, never split at ','
  friend bool operator==(const InitArgs&, const InitArgs&) = default;
};

// The sub-commands of `agents`.
using AgentsCommand = ListShowCommand;

// The three filters are accepted before and after the sub-command; given on
// both sides, the one after it counts.
struct AgentsArgs {
  std::optional<std::filesystem::path> fallback_root;  // consulted only for agents this project lacks
  std::optional<std::string> mode;                     // free text; the handler knows primary and subagent
  std::optional<std::string> source;
  std::optional<AgentsCommand> command;  // none: the bare command, which lists
  friend bool operator==(const AgentsArgs&, const AgentsArgs&) = default;
};

void declare_init(grammar::Command& command);
void declare_agents(grammar::Command& command);

InitArgs read_init(ArgReader& reader);
AgentsArgs read_agents(ArgReader& reader);

}  // namespace kivo::cli::args
