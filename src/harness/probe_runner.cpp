/*
 * Runs a program with one argument under a time limit and turns the outcome into its output or a
 * single failure text. The checks go from how the run ended, through whether each stream could be
 * read, to whether both are valid UTF-8, and the first problem found is the one reported.
 */
#include "harness/probe_runner.hpp"

#include <fmt/format.h>

#include "platform/env.hpp"
#include "text/unicode.hpp"

namespace kivo::harness::probe {

std::uint64_t probe_timeout_secs() {
  return platform::env::get_unsigned("KIVO_PROBE_TIMEOUT_SECS").value_or(k_default_probe_timeout_secs);
}

std::optional<std::string> run_end_failure(
    const Result<platform::process::TimedRun, platform::process::TimedFailure>& ran) {
  if (!ran) {
    const char* what = ran.error().step == platform::process::TimedStep::Start ? "spawn" : "wait";
    return fmt::format("{} failed: {}", what, ran.error().error.message());
  }
  // Tested before the exit code, so a run over its limit reports "timeout" whatever code it
  // carries.
  if (ran->timed_out) {
    return std::string("timeout");
  }
  if (ran->exit_code != 0) {
    return fmt::format("exit code {}", ran->exit_code);
  }
  return std::nullopt;
}

std::optional<std::string> utf8_problem(std::string_view bytes) {
  std::optional<std::size_t> at = text::first_invalid_utf8(bytes);
  if (!at) {
    return std::nullopt;
  }
  return fmt::format("invalid UTF-8 sequence at byte {}", *at);
}

RunResult decode_output(std::string_view out, std::string_view err) {
  // Both streams are checked before one is chosen, so ill-formed standard error fails the run even
  // when standard output has text.
  if (std::optional<std::string> problem = utf8_problem(out)) {
    return RunFailure{"invalid utf8 stdout: " + *problem};
  }
  if (std::optional<std::string> problem = utf8_problem(err)) {
    return RunFailure{"invalid utf8 stderr: " + *problem};
  }
  // Trimming serves only the test: "\n" on standard output yields standard error, while " 1.2\n"
  // comes back with its white space.
  return std::string(text::trim_white_space(out).empty() ? err : out);
}

RunResult run_with_timeout(const std::filesystem::path& program, std::string_view argument,
                           std::uint64_t timeout_secs) {
  platform::process::TimedSpec spec;
  spec.program = program.native();
  spec.args = {std::string(argument)};
  spec.limit_secs = timeout_secs;
  Result<platform::process::TimedRun, platform::process::TimedFailure> ran = platform::process::run_timed(spec);
  // Past this check `ran` is known to hold a run, which the accesses below depend on.
  if (std::optional<std::string> failure = run_end_failure(ran)) {
    return RunFailure{std::move(*failure)};
  }
  if (ran->out_error) {
    return RunFailure{"stdout read failed: " + ran->out_error.message()};
  }
  if (ran->err_error) {
    return RunFailure{"stderr read failed: " + ran->err_error.message()};
  }
  return decode_output(ran->out, ran->err);
}

}  // namespace kivo::harness::probe
