#include "cli/run.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/output/console.hpp"
#include "cli/parse_cli.hpp"
#include "cli/removed_flag_hint.hpp"
#include "error/app_error.hpp"
#include "platform/process/allocator.hpp"
#include "text/notation.hpp"

namespace kivo::cli {
namespace {

int report_parse_failure(const ParseFailure& failure, const std::vector<std::string>& args) {
  // The hint follows the parser's message on one stream, so both go to
  // standard error even for a help request.
  // A usage error quotes the arguments.
  std::string text = text::escape_controls(failure.text);
  if (std::optional<std::string> hint = removed_flag_hint(args)) {
    output::Sink::file(stderr).write(text + "hint: " + text::escape_controls(*hint) + "\n");
    return failure.exit_code();
  }
  output::Sink::file(failure.kind == ParseFailure::Kind::Usage ? stderr : stdout).write(text);
  return failure.exit_code();
}

// A report that never reached standard output (a full disk, a closed
// stream) fails the command, which otherwise succeeded: exit code 3 and the
// reason on standard error. A command that failed keeps its own code.
int finish_output(int code) {
  errno = 0;
  bool flush_failed = std::fflush(stdout) != 0;
  int reason = errno;
  if (!flush_failed && std::ferror(stdout) == 0) {
    return code;
  }
  AppError error = error::io_error("write standard output", "<stdout>",
                                   std::error_code(reason != 0 ? reason : EIO, std::generic_category()));
  output::Sink::file(stderr).write("error: " + error.message() + "\n");
  return code == 0 ? 3 : code;
}

int run_once(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv, argv + argc);
    std::variant<Cli, ParseFailure> parsed = parse_cli(args);
    if (auto* failure = std::get_if<ParseFailure>(&parsed)) {
      return report_parse_failure(*failure, args);
    }
    return dispatch(std::get<Cli>(parsed));
  } catch (const std::exception& e) {
    output::Sink::file(stderr).write("error: internal error: " + text::escape_controls(e.what()) + "\n");
    return 3;
  }
}

}  // namespace

int run(int argc, char** argv) {
  platform::process::map_large_blocks();
  return finish_output(run_once(argc, argv));
}

}  // namespace kivo::cli
