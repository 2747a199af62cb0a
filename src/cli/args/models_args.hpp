#pragma once

#include <variant>

#include "cli/args/fwd.hpp"

// The `models` family. The sub-commands are declared; their arguments are
// not yet, so each alternative holds nothing for now.
namespace kivo::cli::args {

struct ModelsCommand {
  struct Refresh {};
  struct List {};
  struct Aliases {};
  struct Catalog {};
  struct Resolve {};
  struct Prompting {};
  struct Alias {};
  struct RefreshProbe {};    // hidden worker "__refresh-probe"
  struct RefreshCatalog {};  // hidden worker "__refresh-catalog"

  using Value = std::variant<Refresh, List, Aliases, Catalog, Resolve, Prompting, Alias, RefreshProbe, RefreshCatalog>;
  Value value;
};

struct ModelsArgs {
  ModelsCommand command;
};

void declare_models(grammar::Command& command);
ModelsArgs read_models(ArgReader& reader);

}  // namespace kivo::cli::args
