#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli {

// A command line that runs no command: a request for help or version output,
// or a usage error. `text` is the parser's output, ending with a line break.
struct ParseFailure {
  enum class Kind : std::uint8_t { Help, Version, Usage };
  Kind kind = Kind::Usage;
  std::string text;

  int exit_code() const { return kind == Kind::Usage ? 2 : 0; }
};

// Matches the arguments (the program path left out) against the grammar
// whose root is `program`. The levels point into `program`, which must
// outlive them.
std::variant<std::unique_ptr<ParsedLevel>, ParseFailure> match_arguments(const grammar::Command& program,
                                                                         const std::vector<std::string>& args);

// `message` laid out like the parser's own usage errors, with the program's
// usage line.
ParseFailure usage_failure(const grammar::Command& program, std::string_view message);

}  // namespace kivo::cli
