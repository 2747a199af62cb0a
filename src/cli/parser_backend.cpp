#include "cli/parser_backend.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "cli/value_parsers.hpp"

// The grammar is handed to CLI11 for matching and help output. What CLI11
// does not give the way this program needs it is done here: a required
// argument or sub-command is checked after the match (so that every missing
// one is named at once), global options are copied onto every level below
// their own (so `--version` is refused after a command instead of falling
// through to the program), `-h` and `--help` show the short and the long help
// texts, and CLI11's exceptions become `ParseFailure` values.
namespace kivo::cli {
namespace {

using grammar::Arg;
using grammar::Command;
using grammar::Form;

constexpr const char* k_help_pointer = "Run with --help for more information.\n";
constexpr const char* k_flag_value = "kivo-flag-given";
constexpr std::string_view k_flag_override = " was given a disallowed flag override";

// One built level: its CLI11 app and the options of its own and inherited
// arguments, in declaration order.
struct Level {
  const Command* command = nullptr;
  CLI::App* app = nullptr;
  std::vector<std::pair<const Arg*, CLI::Option*>> own;
  std::vector<std::pair<const Arg*, CLI::Option*>> inherited;  // global arguments of the levels above
  std::vector<std::unique_ptr<Level>> children;
};

class HelpFormatter : public CLI::Formatter {
 public:
  bool long_help = false;
  std::unordered_map<const CLI::Option*, const Arg*> args;
  std::unordered_map<const CLI::App*, const Command*> commands;

  // CLI11 marks a sub-command optional unless it enforces the requirement
  // itself; the requirement is checked after matching here.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = "Usage: " + name;
    std::string positionals;
    bool options = false;
    for (const CLI::Option* opt : app->get_options()) {
      if (opt->get_positional()) {
        positionals += " " + make_option_usage(opt);
      } else {
        options = true;
      }
    }
    out += options ? " [OPTIONS]" : "";
    out += positionals;
    auto it = commands.find(app);
    if (it != commands.end() && !it->second->subcommands.empty()) {
      out += it->second->subcommand_required ? " SUBCOMMAND" : " [SUBCOMMAND]";
    }
    return out + "\n";
  }

  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    const Arg* arg = find(opt);
    if (is_positional && arg != nullptr) {
      return positional_usage(*arg);
    }
    if (arg != nullptr && arg->form == Form::Flag) {
      return "--" + arg->long_name;
    }
    return CLI::Formatter::make_option_name(opt, is_positional);
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    const Arg* arg = find(opt);
    if (arg == nullptr || arg->form != Form::Option) {
      return std::string();
    }
    std::string out = " <" + arg->value_name + ">";
    if (arg->repeatable) {
      out += "...";
    }
    return out;
  }

  std::string make_option_desc(const CLI::Option* opt) const override {
    const Arg* arg = find(opt);
    if (arg == nullptr) {
      return opt->get_description();
    }
    std::string out = long_help && arg->long_help ? *arg->long_help : arg->help;
    std::vector<std::string_view> values = possible_values(arg->kind);
    if (!values.empty()) {
      out += " [possible values: ";
      for (std::size_t i = 0; i < values.size(); ++i) {
        out += i > 0 ? ", " : "";
        out += values[i];
      }
      out += ']';
    }
    if (arg->default_value) {
      out += " [default: " + *arg->default_value + "]";
    }
    return out;
  }

  std::string make_option_usage(const CLI::Option* opt) const override {
    const Arg* arg = find(opt);
    return arg != nullptr ? positional_usage(*arg) : CLI::Formatter::make_option_usage(opt);
  }

 private:
  const Arg* find(const CLI::Option* opt) const {
    auto it = args.find(opt);
    return it == args.end() ? nullptr : it->second;
  }

  static std::string positional_usage(const Arg& arg) {
    std::string out = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.repeatable) {
      out += "...";
    }
    return out;
  }
};

// The CLI11 app tree of one grammar, kept together with what it was built from.
class Built {
 public:
  // Only the commands whose word occurs among `args` get their arguments and
  // sub-commands: the others cannot be matched, and help lists them by name
  // and about text alone. Building all of them would cost every start-up.
  Built(const Command& program, const std::vector<std::string>& args)
      : m_formatter(std::make_shared<HelpFormatter>()), m_args(args) {
    m_root.name(program.name);
    m_root.description(program.about);
    // Set before any sub-command is added: CLI11 copies these down.
    m_root.formatter(m_formatter);
    m_root.set_help_flag("-h", "Print a summary of the help");
    m_root.set_help_all_flag("--help", "Print the full help");
    if (!program.version.empty()) {
      m_root.set_version_flag("-V,--version", program.name + " " + program.version, "Print the version");
    }
    m_level.command = &program;
    m_level.app = &m_root;
    build(m_level, program, {}, true);
    m_help = m_root.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    m_help->add_option("COMMAND", "The subcommand whose help to print")
        ->expected(0, CLI::detail::expected_max_vector_size)
        ->allow_extra_args(true)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }

  CLI::App& root() { return m_root; }
  Level& root_level() { return m_level; }
  CLI::App* help_app() const { return m_help; }
  HelpFormatter& formatter() { return *m_formatter; }

 private:
  void add_arg(Level& level, const Arg& arg, bool inherited) {
    CLI::Option* opt = nullptr;
    // A const description: CLI11 takes a mutable string here for a variable
    // to store the result in.
    const std::string& desc = arg.help;
    switch (arg.form) {
      case Form::Flag:
        // A flag takes no value: with an override refused, CLI11 still lets
        // one equal to the flag's own value through; `reversed_for_cli11`
        // never passes that one on.
        opt = level.app->add_flag("--" + arg.long_name + "{" + k_flag_value + "}", desc);
        opt->disable_flag_override();
        opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        break;
      case Form::Option:
        opt = level.app->add_option("--" + arg.long_name, desc);
        opt->multi_option_policy(arg.repeatable ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::Throw);
        break;
      case Form::Positional:
        opt = level.app->add_option(arg.value_name, desc);
        if (arg.repeatable) {
          opt->expected(0, CLI::detail::expected_max_vector_size);
          opt->allow_extra_args(true);
          opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
          opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        }
        break;
    }
    if (arg.form != Form::Flag) {
      grammar::ValueKind kind = arg.kind;
      opt->check(CLI::Validator(
          [kind](std::string& value) {
            std::optional<std::string> refusal = check_value(kind, value);
            return refusal ? *refusal : std::string();
          },
          ""));
    }
    m_formatter->args[opt] = &arg;
    (inherited ? level.inherited : level.own).emplace_back(&arg, opt);
  }

  void build(Level& level, const Command& command, const std::vector<const Arg*>& globals_above, bool expand) {
    m_formatter->commands[level.app] = &command;
    level.app->require_subcommand(0, 1);
    level.app->footer(command.after_help);
    if (!expand) {
      return;
    }
    for (const Arg& arg : command.args) {
      add_arg(level, arg, false);
    }
    for (const Arg* arg : globals_above) {
      add_arg(level, *arg, true);
    }
    // Relations are declared by id on the same command.
    for (auto& [arg, opt] : level.own) {
      for (const std::string& other : arg->conflicts) {
        if (CLI::Option* peer = own_option(level, other)) {
          opt->excludes(peer);
        }
      }
      for (const std::string& other : arg->needs) {
        if (CLI::Option* peer = own_option(level, other)) {
          opt->needs(peer);
        }
      }
    }
    std::vector<const Arg*> globals = globals_above;
    for (const Arg& arg : command.args) {
      if (arg.global) {
        globals.push_back(&arg);
      }
    }
    for (const auto& sub : command.subcommands) {
      auto child = std::make_unique<Level>();
      child->command = sub.get();
      child->app = level.app->add_subcommand(sub->name, sub->about);
      if (sub->hidden) {
        child->app->group("");
      }
      bool expand_child = level.app != &m_root || named_in_args(sub->name);
      build(*child, *sub, globals, expand_child);
      level.children.push_back(std::move(child));
    }
  }

  bool named_in_args(const std::string& name) const {
    for (const std::string& arg : m_args) {
      if (arg == name) {
        return true;
      }
    }
    return false;
  }

  static CLI::Option* own_option(const Level& level, const std::string& id) {
    for (const auto& [arg, opt] : level.own) {
      if (arg->id == id) {
        return opt;
      }
    }
    return nullptr;
  }

  CLI::App m_root;
  std::shared_ptr<HelpFormatter> m_formatter;
  Level m_level;
  CLI::App* m_help = nullptr;
  std::vector<std::string> m_args;
};

// The chain of matched levels, the program first.
std::vector<Level*> matched_chain(Level& root) {
  std::vector<Level*> chain{&root};
  for (Level* level = &root;;) {
    std::vector<CLI::App*> parsed = level->app->get_subcommands();
    if (parsed.empty()) {
      break;
    }
    Level* next = nullptr;
    for (auto& child : level->children) {
      if (child->app == parsed.front()) {
        next = child.get();
      }
    }
    if (next == nullptr) {
      break;
    }
    chain.push_back(next);
    level = next;
  }
  return chain;
}

std::string full_name(const std::vector<Level*>& chain) {
  std::string name;
  for (const Level* level : chain) {
    name += name.empty() ? "" : " ";
    name += level->app->get_name();
  }
  return name;
}

ParseFailure usage_error(Built& built, const std::vector<Level*>& chain, std::string_view message) {
  std::string text = "error: ";
  text += message;
  text += '\n';
  text += built.formatter().make_usage(chain.back()->app, full_name(chain));
  text += k_help_pointer;
  return ParseFailure{ParseFailure::Kind::Usage, std::move(text)};
}

ParseFailure help_of(Built& built, const std::vector<Level*>& chain, ParseFailure::Kind kind) {
  return ParseFailure{kind, built.formatter().make_help(chain.back()->app, full_name(chain), CLI::AppFormatMode::Normal)};
}

std::vector<std::string> split(const std::string& value, char delimiter) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = value.find(delimiter, start);
    out.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) {
      return out;
    }
    start = at + 1;
  }
}

ParsedArg read_option(const Arg& arg, const CLI::Option* opt) {
  ParsedArg out;
  out.given = opt->count() > 0;
  if (arg.form != Form::Flag) {
    for (const std::string& value : opt->results()) {
      if (arg.delimiter != '\0') {
        for (std::string& piece : split(value, arg.delimiter)) {
          out.values.push_back(std::move(piece));
        }
      } else {
        out.values.push_back(value);
      }
    }
  }
  return out;
}

// "  <SOURCE>" or "  --path <PATH>": how a missing argument is named.
std::string missing_line(const Arg& arg) {
  if (arg.form == Form::Positional) {
    return "  <" + arg.value_name + ">";
  }
  if (arg.form == Form::Option) {
    return "  --" + arg.long_name + " <" + arg.value_name + ">";
  }
  return "  --" + arg.long_name;
}

// The required options of `level` that were not given, named after a
// surplus value: "kivo override NAME DIR" most likely meant "--path DIR".
std::string required_option_tip(const Level& level, const std::vector<std::string>& extras) {
  std::vector<const Arg*> missing;
  for (const auto& [arg, opt] : level.own) {
    if (arg->required && arg->form == Form::Option && !arg->default_value && opt->count() == 0) {
      missing.push_back(arg);
    }
  }
  if (missing.empty()) {
    return "";
  }
  std::string tip = "\n  tip: required but not given:";
  for (const Arg* arg : missing) {
    tip += missing_line(*arg).substr(1);
  }
  if (missing.size() == 1 && extras.size() == 1) {
    tip += "; to give '" + extras.front() + "' as its value, write `--" + missing.front()->long_name + " " +
           extras.front() + "`";
  }
  return tip;
}

// Turns the matched chain into parsed levels, or the first usage error of
// the checks CLI11 was not asked to make.
std::variant<std::unique_ptr<ParsedLevel>, ParseFailure> collect(Built& built, const std::vector<Level*>& chain,
                                                                 bool empty_command_line) {
  std::vector<std::unique_ptr<ParsedLevel>> levels;
  for (std::size_t depth = 0; depth < chain.size(); ++depth) {
    const Level& level = *chain[depth];
    auto parsed = std::make_unique<ParsedLevel>();
    parsed->command = level.command;
    std::size_t given_here = 0;
    for (const auto& [arg, opt] : level.own) {
      parsed->args[arg->id] = read_option(*arg, opt);
      given_here += opt->count();
    }
    for (const auto& [arg, opt] : level.inherited) {
      given_here += opt->count();
    }
    // A global argument given on a level below its own counts there; the
    // deepest (the last given) wins.
    for (std::size_t below = depth + 1; below < chain.size(); ++below) {
      for (const auto& [arg, opt] : chain[below]->inherited) {
        if (opt->count() > 0 && level.command->find_arg(arg->id) == arg) {
          parsed->args[arg->id] = read_option(*arg, opt);
        }
      }
    }
    std::string missing;
    for (const Arg& arg : level.command->args) {
      ParsedArg& value = parsed->args[arg.id];
      if (!value.given && arg.default_value) {
        value.values.push_back(*arg.default_value);
      }
      if (arg.required && value.values.empty() && arg.form != Form::Flag) {
        missing += "\n" + missing_line(arg);
      }
    }
    std::vector<Level*> upto(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(depth) + 1);
    if (!missing.empty()) {
      return usage_error(built, upto, "the following required arguments were not provided:" + missing);
    }
    bool last = depth + 1 == chain.size();
    if (last && level.command->subcommand_required) {
      bool nothing_follows = depth == 0 ? empty_command_line : given_here == 0;
      if (nothing_follows && level.command->help_when_bare) {
        return help_of(built, upto, ParseFailure::Kind::Usage);
      }
      return usage_error(built, upto, "a subcommand is required but one was not provided");
    }
    levels.push_back(std::move(parsed));
  }
  for (std::size_t i = levels.size() - 1; i > 0; --i) {
    levels[i - 1]->sub = std::move(levels[i]);
  }
  return std::move(levels.front());
}

// `kivo help [COMMAND...]`: the full help of the named command.
ParseFailure help_command(Built& built) {
  std::vector<Level*> chain{&built.root_level()};
  for (const std::string& name : built.help_app()->get_option("COMMAND")->results()) {
    Level* next = nullptr;
    for (auto& child : chain.back()->children) {
      if (child->command->name == name) {
        next = child.get();
      }
    }
    if (next == nullptr) {
      return usage_error(built, chain, "the subcommand '" + name + "' wasn't recognized");
    }
    chain.push_back(next);
  }
  built.formatter().long_help = true;
  return help_of(built, chain, ParseFailure::Kind::Help);
}

// How some level declares `--{name}`: as a flag or as an option taking a
// value; none when no level does.
std::optional<Form> long_form(const Command& command, std::string_view name) {
  for (const Arg& arg : command.args) {
    if (arg.form != Form::Positional && arg.long_name == name) {
      return arg.form;
    }
  }
  for (const auto& sub : command.subcommands) {
    if (std::optional<Form> form = long_form(*sub, name)) {
      return form;
    }
  }
  return std::nullopt;
}

// CLI11 takes "--root=" as "--root" without its value and would consume the
// next word, so the empty value is passed on as one, to be refused or read.
// A flag written with '=' is refused whatever follows: CLI11 would take
// "--force=" as the bare flag and let the flag's own value through. An
// unknown name stays as typed for the error.
std::vector<std::string> reversed_for_cli11(const Command& program, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool options_end = false;
  for (const std::string& arg : args) {
    options_end = options_end || arg == "--";
    std::size_t eq = options_end || arg.compare(0, 2, "--") != 0 ? std::string::npos : arg.find('=');
    std::optional<Form> form = eq != std::string::npos && eq > 2
                                   ? long_form(program, std::string_view(arg).substr(2, eq - 2))
                                   : std::nullopt;
    if (form == Form::Option && eq + 1 == arg.size()) {
      out.push_back(arg.substr(0, eq));
      out.emplace_back();
    } else if (form == Form::Flag) {
      out.push_back(arg.substr(0, eq) + "==");
    } else {
      out.push_back(arg);
    }
  }
  return std::vector<std::string>(out.rbegin(), out.rend());
}

[[noreturn]] void grammar_fault(const CLI::Error& e) {
  std::fprintf(stderr, "kivo: internal error: the argument grammar is inconsistent: %s\n", e.what());
  std::abort();
}

}  // namespace

std::variant<std::unique_ptr<ParsedLevel>, ParseFailure> match_arguments(const grammar::Command& program,
                                                                         const std::vector<std::string>& args) {
  std::optional<Built> built;
  try {
    built.emplace(program, args);
  } catch (const CLI::Error& e) {
    grammar_fault(e);
  }
  CLI::App& root = built->root();
  std::vector<std::string> reversed = reversed_for_cli11(program, args);
  try {
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return help_of(*built, matched_chain(built->root_level()), ParseFailure::Kind::Help);
  } catch (const CLI::CallForAllHelp&) {
    built->formatter().long_help = true;
    return help_of(*built, matched_chain(built->root_level()), ParseFailure::Kind::Help);
  } catch (const CLI::CallForVersion& e) {
    return ParseFailure{ParseFailure::Kind::Version, std::string(e.what()) + "\n"};
  } catch (const CLI::ExtrasError&) {
    // CLI11 lists the unexpected arguments back to front; name them in
    // command-line order.
    std::vector<std::string> extras = root.remaining(true);
    std::string message =
        extras.size() > 1 ? "The following arguments were not expected:" : "The following argument was not expected:";
    for (const std::string& extra : extras) {
      message += " " + extra;
    }
    std::vector<Level*> chain = matched_chain(built->root_level());
    message += required_option_tip(*chain.back(), extras);
    return usage_error(*built, chain, message);
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 names the flag without its dashes.
    std::string_view what = e.what();
    std::string message(what);
    if (what.size() > k_flag_override.size() && what.substr(what.size() - k_flag_override.size()) == k_flag_override) {
      message = "unexpected value for '--" + std::string(what.substr(0, what.size() - k_flag_override.size())) +
                "': a flag takes no value";
    }
    return usage_error(*built, matched_chain(built->root_level()), message);
  } catch (const CLI::ParseError& e) {
    return usage_error(*built, matched_chain(built->root_level()), e.what());
  } catch (const CLI::Error& e) {
    grammar_fault(e);
  }
  if (built->help_app()->parsed()) {
    return help_command(*built);
  }
  return collect(*built, matched_chain(built->root_level()), args.empty());
}

ParseFailure usage_failure(const grammar::Command& program, std::string_view message) {
  Built built(program, {});
  return usage_error(built, {&built.root_level()}, message);
}

}  // namespace kivo::cli
