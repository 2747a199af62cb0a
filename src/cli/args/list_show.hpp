#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/args/fwd.hpp"

// The optional `list` / `show NAME` sub-commands that `agents` and `skills`
// share (as `AgentsCommand` and `SkillsCommand`).
namespace kivo::cli::args {

struct ListShowCommand {
  struct List {
    friend bool operator==(const List&, const List&) = default;
  };
  struct Show {
    std::string name;
    friend bool operator==(const Show&, const Show&) = default;
  };
  using Value = std::variant<List, Show>;
  Value value;
  friend bool operator==(const ListShowCommand&, const ListShowCommand&) = default;
};

void declare_list_show(grammar::Command& command, std::string list_about, std::string show_about,
                       std::string name_help);

// The chosen sub-command; a missing or unknown one is a usage error.
ListShowCommand read_list_show(ArgReader& reader);

// None unless `list` or `show` was given: the bare command lists.
std::optional<ListShowCommand> read_optional_list_show(ArgReader& reader);

}  // namespace kivo::cli::args
