#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/probe_records.hpp"

namespace kivo::harness::probe {

// One run of `cursor agent --list-models` under the probe time-out
// (`probe_timeout_secs`, read now). Never fails: a failed run gives no
// slugs, success false and "model probe failed: {}".
CursorProbeResult run_cursor_probe();
CursorProbeResult probe_cursor_models(std::uint64_t timeout_secs);

// The same for `opencode models`.
OpenCodeProbeResult run_opencode_probe();
OpenCodeProbeResult probe_opencode_models(std::uint64_t timeout_secs);

// The slug of one Cursor listing line ("gpt-5 - GPT-5" gives "gpt-5"):
// none for the heading, a "Tip:" line, a line without " - " and a slug
// ending in "-fast".
std::optional<std::string> parse_cursor_model_line(std::string_view line);

// One OpenCode listing line, trimmed and without escape codes, when it
// holds a '/'.
std::optional<std::string> parse_opencode_model_line(std::string_view line);

}  // namespace kivo::harness::probe
