#pragma once

#include <optional>
#include <string>

#include "cli/args/fwd.hpp"

// The arguments of list and outdated. `models list` has a record of its own
// (`ModelsListArgs`).
namespace kivo::cli::args {

struct ListArgs {
  std::optional<std::string> source;
  std::optional<std::string> kind;  // free text; the handler knows agents and skills
  bool status = false;              // the detailed view, not a filter
  friend bool operator==(const ListArgs&, const ListArgs&) = default;
};

struct OutdatedArgs {
  friend bool operator==(const OutdatedArgs&, const OutdatedArgs&) = default;
};

void declare_list(grammar::Command& command);
ListArgs read_list(ArgReader& reader);

}  // namespace kivo::cli::args
