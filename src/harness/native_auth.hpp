#pragma once

#include <cstdint>
#include <string_view>

#include "harness/probe_records.hpp"

namespace kivo::harness::probe {

inline constexpr std::uint64_t k_default_auth_timeout_secs = 2;

// `KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS`, read anew at each call, by the
// rule of `probe_timeout_secs`; default 2.
std::uint64_t auth_timeout();

// The login check of `harness_name`: `claude auth status` or `codex login
// status` with all three streams on /dev/null, judged by its exit code.
// Gives NotApplicable for the other harnesses and Unavailable when the
// program is not installed, both without starting anything; Error for an
// unknown name ("unknown harness"), a failed start ("spawn failed: {}"),
// a failed wait ("auth probe wait failed: {}") and the time-out ("auth
// probe timeout").
NativeAuthStatus probe_native_auth(std::string_view harness_name);

}  // namespace kivo::harness::probe
