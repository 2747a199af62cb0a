#pragma once

#include <array>
#include <string_view>

#include "cli/cli.hpp"

namespace kivo::cli {
class ArgReader;
namespace grammar {
struct Command;
}

// One command of the command list: its word, its one-line about text, how
// its arguments are declared and how its record is read back.
struct CommandEntry {
  std::string_view name;
  std::string_view about;
  void (*declare)(grammar::Command& command);
  Commands (*read)(ArgReader& reader);
};

// The 25 commands in `Commands` order.
extern const std::array<CommandEntry, std::variant_size_v<Commands::Value>> k_commands;

// The whole grammar: the program, its global options and every command.
grammar::Command program_grammar();

// The read-back of the program level: the chosen command's record.
Commands read_command(ArgReader& reader);

}  // namespace kivo::cli
