#pragma once

#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "error/result.hpp"

namespace kivo::cli {

// Runs the parsed command: finds its project, calls its handler, prints a
// failure (text on standard error, or the JSON error object on standard
// output) and returns the process exit code.
int dispatch(const Cli& cli);

// Everything `dispatch` does short of printing a failure: the handler's exit
// code, or the error that ended the command.
Result<int> run_command(const Cli& cli);

// The failure of a command (or sub-command, "models resolve") that this
// build has no handler for: "`{}` is not available in this build".
AppError not_available(std::string_view command);

// What the front end reports for `error`: the resolver's restart signal
// becomes the internal error it is when it gets this far.
AppError as_reported(AppError error);

// The text form of a failure for standard error: "error: {}" and, for a
// corrupt lock file, the repair hint.
std::string error_text(const AppError& error);

// The compact JSON error object of `error`, keys sorted, with its line break.
std::string json_error_object(const AppError& error);

}  // namespace kivo::cli
