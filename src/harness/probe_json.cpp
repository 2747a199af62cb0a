#include "harness/probe_json.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>

namespace kivo::harness::probe {
namespace {

using nlohmann::ordered_json;

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json listing_record_value(std::string_view list_key, const std::vector<std::string>& list, bool success,
                           const std::optional<std::string>& error) {
  ordered_json out = ordered_json::object();
  out[list_key] = list;
  out["model_probe_success"] = success;
  out["error"] = text_or_null(error);
  return out;
}

// The three fields the Cursor and OpenCode records share under their own
// list key.
struct ListingFields {
  std::vector<std::string> list;
  bool success = false;
  std::optional<std::string> error;
};

JsonResult<ListingFields> read_listing_record(const ordered_json& value, std::string_view record,
                                       std::string_view list_key) {
  ListingFields fields;
  if (value.is_array()) {
    if (value.size() != 3) {
      return JsonReadError{
          fmt::format("invalid length {}, expected struct {} with 3 elements", value.size(), record)};
    }
    JsonStatus read = read_json_text_list(value[0], fields.list);
    if (read) {
      read = read_json_bool(value[1], fields.success);
    }
    if (read) {
      read = read_json_optional_text(value[2], fields.error);
    }
    if (!read) {
      return std::move(read).error();
    }
    return fields;
  }
  const std::array<JsonField, 3> rules = {{
      {list_key, true, [&](const ordered_json& v) { return read_json_text_list(v, fields.list); }},
      {"model_probe_success", true, [&](const ordered_json& v) { return read_json_bool(v, fields.success); }},
      {"error", false, [&](const ordered_json& v) { return read_json_optional_text(v, fields.error); }},
  }};
  if (JsonStatus read = read_json_fields(value, record, rules); !read) {
    return std::move(read).error();
  }
  return fields;
}

template <class Record>
JsonResult<std::optional<Record>> read_optional_record(const ordered_json& value,
                                                JsonResult<Record> (*read)(const ordered_json&)) {
  if (value.is_null()) {
    return std::optional<Record>();
  }
  JsonResult<Record> record = read(value);
  if (!record) {
    return std::move(record).error();
  }
  return std::optional<Record>(std::move(record).value());
}

}  // namespace

ordered_json serialize_cursor_probe_result(const CursorProbeResult& result) {
  return listing_record_value("slugs", result.slugs, result.model_probe_success, result.error);
}

ordered_json serialize_opencode_probe_result(const OpenCodeProbeResult& result) {
  return listing_record_value("model_slugs", result.model_slugs, result.model_probe_success, result.error);
}

ordered_json serialize_pi_probe_result(const PiProbeResult& result) {
  ordered_json out = ordered_json::object();
  out["binary_path"] = result.binary_path;
  out["version"] = text_or_null(result.version);
  out["compatible"] = result.compatible;
  out["model_probe_success"] = result.model_probe_success;
  out["help_surface_tokens_present"] = result.help_surface_tokens_present;
  out["help_surface_tokens_missing"] = result.help_surface_tokens_missing;
  out["model_slugs"] = result.model_slugs;
  out["error"] = text_or_null(result.error);
  return out;
}

JsonResult<CursorProbeResult> read_cursor_probe_result(const ordered_json& value) {
  JsonResult<ListingFields> fields = read_listing_record(value, "CursorProbeResult", "slugs");
  if (!fields) {
    return std::move(fields).error();
  }
  return CursorProbeResult{std::move(fields->list), fields->success, std::move(fields->error)};
}

JsonResult<OpenCodeProbeResult> read_opencode_probe_result(const ordered_json& value) {
  JsonResult<ListingFields> fields = read_listing_record(value, "OpenCodeProbeResult", "model_slugs");
  if (!fields) {
    return std::move(fields).error();
  }
  return OpenCodeProbeResult{std::move(fields->list), fields->success, std::move(fields->error)};
}

JsonResult<PiProbeResult> read_pi_probe_result(const ordered_json& value) {
  PiProbeResult out;
  const std::array<JsonField, 8> rules = {{
      {"binary_path", true, [&](const ordered_json& v) { return read_json_text(v, out.binary_path); }},
      {"version", false, [&](const ordered_json& v) { return read_json_optional_text(v, out.version); }},
      {"compatible", true, [&](const ordered_json& v) { return read_json_bool(v, out.compatible); }},
      {"model_probe_success", false,
       [&](const ordered_json& v) { return read_json_bool(v, out.model_probe_success); }},
      {"help_surface_tokens_present", true,
       [&](const ordered_json& v) { return read_json_text_list(v, out.help_surface_tokens_present); }},
      {"help_surface_tokens_missing", true,
       [&](const ordered_json& v) { return read_json_text_list(v, out.help_surface_tokens_missing); }},
      {"model_slugs", false, [&](const ordered_json& v) { return read_json_text_set(v, out.model_slugs); }},
      {"error", false, [&](const ordered_json& v) { return read_json_optional_text(v, out.error); }},
  }};
  if (JsonStatus read = read_json_fields(value, "PiProbeResult", rules); !read) {
    return std::move(read).error();
  }
  return out;
}

JsonResult<std::optional<CursorProbeResult>> read_optional_cursor_probe_result(const ordered_json& value) {
  return read_optional_record<CursorProbeResult>(value, read_cursor_probe_result);
}

JsonResult<std::optional<OpenCodeProbeResult>> read_optional_opencode_probe_result(const ordered_json& value) {
  return read_optional_record<OpenCodeProbeResult>(value, read_opencode_probe_result);
}

JsonResult<std::optional<PiProbeResult>> read_optional_pi_probe_result(const ordered_json& value) {
  return read_optional_record<PiProbeResult>(value, read_pi_probe_result);
}

JsonResult<std::optional<PiProbeResult>> parse_optional_pi_probe_result(std::string_view text) {
  JsonResult<ordered_json> value = parse_strict_json(text);
  if (!value) {
    return std::move(value).error();
  }
  return read_optional_pi_probe_result(*value);
}

}  // namespace kivo::harness::probe
