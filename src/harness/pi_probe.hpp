#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "harness/probe_records.hpp"

namespace kivo::harness::probe {

// The Pi probe under the probe time-out (`probe_timeout_secs`, read now).
PiProbeResult run_pi_probe();

// `pi --version`, `pi --help` and `pi --list-models`, each under
// `timeout_secs`. Never fails: the first failing step ends the probe with
// "pi binary not found" or "pi --{step} probe failed: {}" in `error`, the
// fields found so far kept.
PiProbeResult probe_pi(std::uint64_t timeout_secs);

// The first line that is not empty once trimmed, trimmed.
std::optional<std::string> first_nonempty_line(std::string_view text);

// "id", "name", "model", "models", "provider", "providers", trimmed and
// ignoring ASCII case.
bool is_model_table_header(std::string_view text);

// The "provider/model" slugs of a `pi --list-models` output: boxed or
// plain table rows and "provider/model" lines.
std::set<std::string> parse_pi_model_listing(std::string_view text);

}  // namespace kivo::harness::probe
