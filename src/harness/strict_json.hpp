#pragma once

// The strict JSON record reading that the probe records and their caches
// share: one document, member order kept, a repeated key refused.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"

namespace kivo::harness::probe {

// Why a text or value could not be read as the record; never shown to a
// user (a cache that cannot be read counts as none).
struct JsonReadError {
  std::string message;
};

template <class T>
using JsonResult = Result<T, JsonReadError>;
using JsonStatus = Result<void, JsonReadError>;

// Exactly one JSON value, white space around it allowed; an object with a
// key given twice, or anything after the value, is refused.
JsonResult<nlohmann::ordered_json> parse_strict_json(std::string_view text);

// One key of a record: read by `read` when present; "missing field `{}`"
// when required and absent.
struct JsonField {
  std::string_view key;
  bool required;
  std::function<JsonStatus(const nlohmann::ordered_json&)> read;
};

// Reads an object member by member through `fields`; keys it does not name
// are skipped whatever their value. Anything but an object is "invalid
// type: {}, expected struct {record}".
JsonStatus read_json_fields(const nlohmann::ordered_json& value, std::string_view record,
                            std::span<const JsonField> fields);

JsonReadError json_invalid_type(const nlohmann::ordered_json& found, std::string_view expected);

// The value readers of the fields: a wrong JSON type is refused, `null`
// included; the optional text takes `null` as absent.
JsonStatus read_json_text(const nlohmann::ordered_json& value, std::string& out);
JsonStatus read_json_optional_text(const nlohmann::ordered_json& value, std::optional<std::string>& out);
JsonStatus read_json_bool(const nlohmann::ordered_json& value, bool& out);
// A non-negative integer that fits; a float (1.0 included) is refused.
JsonStatus read_json_u64(const nlohmann::ordered_json& value, std::uint64_t& out);
JsonStatus read_json_u32(const nlohmann::ordered_json& value, std::uint32_t& out);
JsonStatus read_json_text_list(const nlohmann::ordered_json& value, std::vector<std::string>& out);
JsonStatus read_json_text_set(const nlohmann::ordered_json& value, std::set<std::string>& out);

}  // namespace kivo::harness::probe
