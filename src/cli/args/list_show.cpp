/*
 * Adds `list` and `show NAME` to a parent command and reads the choice back as a variant. A parent
 * that may stand bare reads through the optional form, which calls the strict one once a known
 * word is present.
 */
#include "cli/args/list_show.hpp"

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli::args {

void declare_list_show(grammar::Command& command, std::string list_about, std::string show_about,
                       std::string name_help) {
  command.subcommand("list", std::move(list_about));
  command.subcommand("show", std::move(show_about))
      .positional("name", grammar::ValueKind::Text, std::move(name_help))
      .require();
}

ListShowCommand read_list_show(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  if (!name) {
    reader.fail_missing_subcommand();
    // A default variant holds List, its first alternative, so this placeholder looks like a real
    // `list`.
    return ListShowCommand{};
  }
  if (*name == "list") {
    return ListShowCommand{ListShowCommand::List{}};
  }
  if (*name == "show") {
    // The name was declared on `show`, so it is read from that child.
    ArgReader show = reader.subcommand();
    return ListShowCommand{ListShowCommand::Show{show.text("name")}};
  }
  reader.fail_unknown_subcommand(*name);
  return ListShowCommand{};
}

std::optional<ListShowCommand> read_optional_list_show(ArgReader& reader) {
  std::optional<std::string_view> name = reader.subcommand_name();
  // This test lets only the two known words through, so neither failure call in read_list_show is
  // reached from here.
  if (!name || (*name != "list" && *name != "show")) {
    return std::nullopt;
  }
  return read_list_show(reader);
}

}  // namespace kivo::cli::args
