/*
 * Asks a harness's own command line whether the user is logged in and reduces the answer to a
 * status. The name is resolved first, then the check's arguments, then the program, and any of
 * these steps can end the call before a process starts. After that the output is discarded, and
 * only the way the run ended decides.
 */
#include "harness/native_auth.hpp"

#include <optional>
#include <string>
#include <vector>

#include "harness/program_lookup.hpp"
#include "platform/env.hpp"
#include "platform/process/timed_run.hpp"
#include "types/harness.hpp"

namespace kivo::harness::probe {
namespace {

// The arguments of the harness's login check; none when it has none.
std::optional<std::vector<std::string>> login_check_args(types::Harness harness) {
  // Harnesses without a check are named instead of falling under a default, so a compiler that
  // warns about unhandled enumerators points here when one is added.
  switch (harness) {
    case types::Harness::Claude:
      return std::vector<std::string>{"auth", "status"};
    case types::Harness::Codex:
      return std::vector<std::string>{"login", "status"};
    case types::Harness::Pi:
    case types::Harness::Opencode:
    case types::Harness::Cursor:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t auth_timeout() {
  return platform::env::get_unsigned("KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS").value_or(k_default_auth_timeout_secs);
}

NativeAuthStatus probe_native_auth(std::string_view harness_name) {
  using Kind = NativeAuthStatus::Kind;
  std::optional<types::Harness> harness = types::parse_harness(harness_name);
  if (!harness) {
    return NativeAuthStatus::error("unknown harness");
  }
  std::uint64_t timeout_secs = auth_timeout();
  std::optional<std::vector<std::string>> args = login_check_args(*harness);
  // Decided before the program is looked up, so such a harness is NotApplicable whether or not it
  // is installed.
  if (!args) {
    return {Kind::NotApplicable, {}};
  }
  std::optional<std::filesystem::path> program = find_harness_program(types::descriptor(*harness).executable);
  if (!program) {
    return {Kind::Unavailable, {}};
  }

  platform::process::TimedSpec spec;
  spec.program = program->native();
  spec.args = std::move(*args);
  spec.input = platform::process::ChildInput::Null;
  spec.output = platform::process::ChildOutput::Null;
  spec.errors = platform::process::ChildOutput::Null;
  spec.limit_secs = timeout_secs;
  Result<platform::process::TimedRun, platform::process::TimedFailure> ran = platform::process::run_timed(spec);
  if (!ran) {
    bool at_start = ran.error().step == platform::process::TimedStep::Start;
    return NativeAuthStatus::error((at_start ? "spawn failed: " : "auth probe wait failed: ") +
                                   ran.error().error.message());
  }
  // A time-out arrives as a value, not as an error, so it must be ruled out before the exit code
  // is judged.
  if (ran->timed_out) {
    return NativeAuthStatus::error("auth probe timeout");
  }
  return {ran->exit_code == 0 ? Kind::Authenticated : Kind::Unavailable, {}};
}

}  // namespace kivo::harness::probe
