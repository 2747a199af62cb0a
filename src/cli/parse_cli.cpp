/*
 * Runs in two stages: the grammar match yields parsed levels, then an `ArgReader` fills the fields
 * of `Cli` from them, and either stage can end in a `ParseFailure`.
 */
#include "cli/parse_cli.hpp"

#include "cli/arg_reader.hpp"
#include "cli/command_table.hpp"

namespace kivo::cli {

std::variant<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args) {
  const grammar::Command program = program_grammar();
  // Drops the program path; an empty vector has none, and stepping past its begin would be
  // invalid.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  auto matched = match_arguments(program, rest);
  if (auto* failure = std::get_if<ParseFailure>(&matched)) {
    return std::move(*failure);
  }
  const ParsedLevel& top = *std::get<std::unique_ptr<ParsedLevel>>(matched);

  std::optional<UsageError> failure;
  ArgReader reader(top, failure);
  Cli cli;
  cli.command = read_command(reader);
  cli.root = reader.optional_path("root");
  cli.json = reader.flag("json");
  if (failure) {
    return usage_failure(program, failure->message);
  }
  return cli;
}

}  // namespace kivo::cli
