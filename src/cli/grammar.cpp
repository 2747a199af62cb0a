/*
 * Builds the tree of command and argument declarations, and finds entries in it by id or name. The
 * argument builders are layered: an option starts as a flag and a positional as an option, and
 * each then corrects what differs. Lookups search a single level and don't descend, so a global
 * argument is found only on the command that declares it.
 */
#include "cli/grammar.hpp"

namespace kivo::cli::grammar {
namespace {

std::string long_name_of(const std::string& id) {
  std::string out = id;
  for (char& c : out) {
    if (c == '_') {
      c = '-';
    }
  }
  return out;
}

std::string value_name_of(const std::string& id) {
  std::string out = id;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

}  // namespace

Arg& Command::flag(std::string id, std::string help) {
  Arg& arg = args.emplace_back();
  arg.long_name = long_name_of(id);
  arg.value_name = value_name_of(id);
  // Moved only after both names are derived from it: "dry_run" gives "dry-run" and "DRY_RUN".
  arg.id = std::move(id);
  arg.form = Form::Flag;
  arg.kind = ValueKind::Flag;
  arg.help = std::move(help);
  return arg;
}

Arg& Command::option(std::string id, ValueKind kind, std::string help) {
  Arg& arg = flag(std::move(id), std::move(help));
  arg.form = Form::Option;
  arg.kind = kind;
  return arg;
}

Arg& Command::positional(std::string id, ValueKind kind, std::string help) {
  Arg& arg = option(std::move(id), kind, std::move(help));
  arg.form = Form::Positional;
  arg.long_name.clear();
  return arg;
}

Command& Command::subcommand(std::string sub_name, std::string sub_about) {
  // Held by pointer, so the returned reference survives later growth of the vector.
  auto& sub = subcommands.emplace_back(std::make_unique<Command>());
  sub->name = std::move(sub_name);
  sub->about = std::move(sub_about);
  return *sub;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& arg : args) {
    if (arg.id == id) {
      return &arg;
    }
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view sub_name) const {
  for (const auto& sub : subcommands) {
    if (sub->name == sub_name) {
      return sub.get();
    }
  }
  return nullptr;
}

}  // namespace kivo::cli::grammar
