#pragma once

// The JSON forms of the probe records, as the probe caches store them.

#include <optional>
#include <string_view>

#include "harness/probe_records.hpp"
#include "jsonio/error.hpp"
#include "jsonio/value.hpp"

namespace kivo::harness::probe {

// The record as one object, keys in field order: the list ("slugs" or
// "model_slugs"), "model_probe_success", "error" (null when absent).
jsonio::Value serialize_cursor_probe_result(const CursorProbeResult& result);
jsonio::Value serialize_opencode_probe_result(const OpenCodeProbeResult& result);

// Keys "binary_path", "version", "compatible", "model_probe_success",
// "help_surface_tokens_present", "help_surface_tokens_missing",
// "model_slugs", "error"; "version" and "error" null when absent.
jsonio::Value serialize_pi_probe_result(const PiProbeResult& result);

// An object with the list key and "model_probe_success" required and
// "error" absent or null for none, or an array of exactly the three values
// in field order. Other keys are skipped; a field given twice is refused.
jsonio::JsonResult<CursorProbeResult> read_cursor_probe_result(const jsonio::Value& value);
jsonio::JsonResult<OpenCodeProbeResult> read_opencode_probe_result(const jsonio::Value& value);

// An object: "binary_path", "compatible" and both token lists required;
// "version" and "error" absent or null for none; "model_probe_success"
// absent for false and "model_slugs" absent for none (null refused for
// both). Other keys are skipped; a field given twice is refused.
jsonio::JsonResult<PiProbeResult> read_pi_probe_result(const jsonio::Value& value);

// The `result` slot of a cache entry: null is no result, anything else
// must read as the record.
jsonio::JsonResult<std::optional<CursorProbeResult>> read_optional_cursor_probe_result(const jsonio::Value& value);
jsonio::JsonResult<std::optional<OpenCodeProbeResult>> read_optional_opencode_probe_result(
    const jsonio::Value& value);
jsonio::JsonResult<std::optional<PiProbeResult>> read_optional_pi_probe_result(const jsonio::Value& value);

}  // namespace kivo::harness::probe
