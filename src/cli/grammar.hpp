#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The argument grammar as plain declarations. Each command's arguments are
// declared here by id; the parser back end turns the tree into the real
// command-line parser, and `ArgReader` reads the results back by the same ids.
namespace kivo::cli::grammar {

// What one value is; checked while parsing, and the reader refuses to read a
// field under another kind.
enum class ValueKind : std::uint8_t {
  Flag,      // no value
  Text,      // valid UTF-8, possibly empty
  Path,      // any bytes but the empty string
  U32,       // decimal, 0 to 4294967295
  U64,       // decimal, 0 to 18446744073709551615
  Harness,   // a harness name
  Approval,  // one of the approval modes
  Sandbox,   // one of the sandbox modes
  Effort,    // one of the effort levels
};

enum class Form : std::uint8_t { Flag, Option, Positional };

struct Arg {
  std::string id;
  Form form = Form::Flag;
  ValueKind kind = ValueKind::Flag;
  std::string long_name;   // flags and options, without the leading "--"
  std::string value_name;  // shown in angle brackets
  std::string help;
  std::optional<std::string> long_help;  // shown by `--help` in place of `help`
  bool required = false;
  // Options: every occurrence appends a value. Positionals: takes every
  // remaining value.
  bool repeatable = false;
  char delimiter = '\0';  // when set, each value is also split here
  bool global = false;    // accepted on every sub-command below, too
  std::optional<std::string> default_value;
  std::vector<std::string> conflicts;  // ids on the same command
  std::vector<std::string> needs;      // ids on the same command

  // Chained setters for the declarations.
  Arg& require() {
    required = true;
    return *this;
  }
  Arg& repeat() {
    repeatable = true;
    return *this;
  }
  Arg& split_at(char c) {
    delimiter = c;
    return *this;
  }
  Arg& make_global() {
    global = true;
    return *this;
  }
  Arg& named(std::string name) {
    long_name = std::move(name);
    return *this;
  }
  Arg& value(std::string name) {
    value_name = std::move(name);
    return *this;
  }
  Arg& with_long_help(std::string text) {
    long_help = std::move(text);
    return *this;
  }
  Arg& defaults_to(std::string text) {
    default_value = std::move(text);
    return *this;
  }
  Arg& conflicts_with(std::string other) {
    conflicts.push_back(std::move(other));
    return *this;
  }
  Arg& needs_arg(std::string other) {
    needs.push_back(std::move(other));
    return *this;
  }
};

// One command level: the program, a command or a nested sub-command.
struct Command {
  std::string name;
  std::string about;
  std::string after_help;
  std::string version;  // the program level only: "-V" and "--version" print it
  bool hidden = false;  // parses, but is left out of help listings
  // Without a sub-command the parse fails with the missing-sub-command
  // error, or, when `help_when_bare` is set and nothing follows the name,
  // with the command's help as a usage error.
  bool subcommand_required = false;
  bool help_when_bare = false;
  std::deque<Arg> args;  // a deque keeps references stable while declaring
  std::vector<std::unique_ptr<Command>> subcommands;

  // An option's long name is the id with '_' turned into '-', its value name
  // the id in upper case, unless the declaration names another.
  Arg& flag(std::string id, std::string help);
  Arg& option(std::string id, ValueKind kind, std::string help);
  Arg& positional(std::string id, ValueKind kind, std::string help);
  Command& subcommand(std::string name, std::string about);

  const Arg* find_arg(std::string_view id) const;
  const Command* find_subcommand(std::string_view name) const;
};

}  // namespace kivo::cli::grammar
