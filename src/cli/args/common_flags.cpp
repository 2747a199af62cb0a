/*
 * Registers the shared flag groups under the ids that the header's read templates look up.
 */
#include "cli/args/common_flags.hpp"

#include "cli/grammar.hpp"

namespace kivo::cli::args {

void declare_refresh_flags(grammar::Command& command, std::string refresh_help, std::string no_refresh_help) {
  // The conflict is stated from both sides, and this one names an id registered only on the next
  // line.
  command.flag("refresh_models", std::move(refresh_help)).conflicts_with("no_refresh_models");
  command.flag("no_refresh_models", std::move(no_refresh_help)).conflicts_with("refresh_models");
}

void declare_ignore_requires_flags(grammar::Command& command) {
  command.flag("ignore_requires_kivo", "Ignore package `requires-kivo` version constraints");
  command.flag("ignore_requires_halvoran", "Ignore package `requires-halvoran` version constraints");
}

}  // namespace kivo::cli::args
