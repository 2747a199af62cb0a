#include "cli/args/list_show.hpp"

#include "cli/grammar.hpp"

namespace kivo::cli::args {

void declare_list_show(grammar::Command& command, std::string list_about, std::string show_about,
                       std::string name_help) {
  command.subcommand("list", std::move(list_about));
  command.subcommand("show", std::move(show_about))
      .positional("name", grammar::ValueKind::Text, std::move(name_help))
      .require();
}

}  // namespace kivo::cli::args
