#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "platform/process/timed_run.hpp"

namespace kivo::harness::probe {

inline constexpr std::uint64_t k_default_probe_timeout_secs = 5;

// `KIVO_PROBE_TIMEOUT_SECS`, read anew at each call: unsigned decimal
// seconds after at most one '+', anything else the default of 5.
std::uint64_t probe_timeout_secs();

// Why a probe run gave no output: "timeout", "exit code 1", ...
struct RunFailure {
  std::string text;
  bool operator==(const RunFailure&) const = default;
};

// The program's output as one text (not trimmed), or why there is none.
using RunResult = Result<std::string, RunFailure>;

// Runs `program` with the one `argument` under the time limit, standard
// input inherited and both outputs read; the output is standard output,
// or standard error when standard output holds only white space.
RunResult run_with_timeout(const std::filesystem::path& program, std::string_view argument,
                           std::uint64_t timeout_secs);

// Both captured streams, decoded strictly as UTF-8, chosen as above.
RunResult decode_output(std::string_view out, std::string_view err);

// The failure texts every probe run shares: "spawn failed: {}",
// "wait failed: {}", "timeout" and "exit code {}"; none when the program
// exited with 0.
std::optional<std::string> run_end_failure(
    const Result<platform::process::TimedRun, platform::process::TimedFailure>& ran);

// The decoder's description of the first ill-formed sequence, none when
// `bytes` is valid UTF-8.
std::optional<std::string> utf8_problem(std::string_view bytes);

}  // namespace kivo::harness::probe
