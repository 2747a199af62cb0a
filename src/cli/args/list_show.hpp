#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/arg_reader.hpp"
#include "cli/args/fwd.hpp"

// The optional `list` / `show NAME` sub-commands of `agents` and `skills`.
// `Command` has the alternatives `List` and `Show{name}`.
namespace kivo::cli::args {

void declare_list_show(grammar::Command& command, std::string list_about, std::string show_about,
                       std::string name_help);

// The chosen sub-command; a missing or unknown one is a usage error.
template <class Command>
Command read_list_show(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    return Command{};
  }
  if (*name == "list") {
    return Command{typename Command::List{}};
  }
  if (*name == "show") {
    ArgReader show = reader.subcommand();
    return Command{typename Command::Show{show.text("name")}};
  }
  reader.fail_unknown_subcommand(*name);
  return Command{};
}

// None unless `list` or `show` was given: the bare command lists.
template <class Command>
std::optional<Command> read_optional_list_show(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name || (*name != "list" && *name != "show")) {
    return std::nullopt;
  }
  return read_list_show<Command>(reader);
}

}  // namespace kivo::cli::args
