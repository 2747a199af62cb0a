#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/parser_backend.hpp"

namespace kivo::cli {

// Matches the process arguments (the program path first) against the whole
// grammar and reads the result back into `Cli`; a request for help or
// version output and every usage error come back as a `ParseFailure`.
std::variant<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args);

}  // namespace kivo::cli
