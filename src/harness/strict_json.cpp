/*
 * Turns JSON text into a document tree and copies chosen members of it into typed variables,
 * refusing input of the wrong shape with a message. Text goes through parse_strict_json, whose SAX
 * builder stops at the first repeated key; read_json_fields then walks the resulting object and
 * hands each member it knows to that field's reader. The readers test the JSON type before taking
 * a value and report a mismatch through json_invalid_type, so those messages share one wording.
 */
#include "harness/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <exception>

#include "text/notation.hpp"

namespace kivo::harness::probe {
namespace {

using nlohmann::ordered_json;

// Builds the document as nlohmann's own DOM reader does, but refuses a key
// that its object already holds (the plain parse keeps the last silently).
class StrictDomBuilder : public nlohmann::json_sax<ordered_json> {
 public:
  ordered_json root;
  std::string failure;

  // put never returns null, so the value callbacks always let the parse go on; only key and
  // parse_error return false.
  bool null() override { return put(nullptr) != nullptr; }
  bool boolean(bool value) override { return put(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override { return put(value) != nullptr; }
  bool string(string_t& value) override { return put(std::move(value)) != nullptr; }
  bool binary(binary_t& value) override { return put(ordered_json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) override { return open(ordered_json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ordered_json::array()); }
  bool end_array() override { return close(); }

  // Looks only at the innermost open object: {"a":1,"a":2} is refused at the second key, while
  // {"a":{"a":1}} passes. The name waits in m_key until put stores the value that follows.
  bool key(string_t& name) override {
    if (m_open.back()->contains(name)) {
      failure = fmt::format("duplicate field `{}`", name);
      return false;
    }
    m_key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    failure = error.what();
    return false;
  }

 private:
  // Pointers into the tree stay valid: a container only grows while it is
  // the innermost open one, and no open container is an element of it.
  std::vector<ordered_json*> m_open;
  std::string m_key;

  // Places a value where the parse stands: as the root when nothing is open, at the end of an open
  // array, or under m_key in an open object. The returned address lets open remember the container
  // just placed.
  ordered_json* put(ordered_json value) {
    if (m_open.empty()) {
      root = std::move(value);
      return &root;
    }
    ordered_json& parent = *m_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    ordered_json& slot = parent[m_key];
    slot = std::move(value);
    return &slot;
  }

  bool open(ordered_json container) {
    // The empty container enters the tree first and its address is pushed after, so its members
    // are built in place and close only has to pop.
    ordered_json* placed = put(std::move(container));
    m_open.push_back(placed);
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }
};

std::string describe_json_value(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    // The parser gives this type to integers written with a minus sign; 5 arrives as unsigned.
    // Both read as "integer" in the message.
    case ordered_json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case ordered_json::value_t::number_float:
      return fmt::format("floating point `{}`", text::shortest_float(value.get<double>()));
    case ordered_json::value_t::string:
      return fmt::format("string {}", text::debug_quote(value.get_ref<const std::string&>()));
    case ordered_json::value_t::array:
      return "sequence";
    case ordered_json::value_t::object:
      return "map";
    case ordered_json::value_t::binary:
    case ordered_json::value_t::discarded:
      break;
  }
  return "value";
}

}  // namespace

JsonResult<ordered_json> parse_strict_json(std::string_view text) {
  StrictDomBuilder builder;
  try {
    // The last argument makes the parser demand the end of the input after the value, so "{} x"
    // fails.
    if (!ordered_json::sax_parse(text, &builder, ordered_json::input_format_t::json, true)) {
      return JsonReadError{builder.failure.empty() ? std::string("invalid JSON") : builder.failure};
    }
  } catch (const std::exception& error) {
    return JsonReadError{error.what()};
  }
  return std::move(builder.root);
}

JsonReadError json_invalid_type(const ordered_json& found, std::string_view expected) {
  return JsonReadError{fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected)};
}

// Members are read in document order and the first failing reader ends the call, so outputs filled
// before it keep their new values. An optional key that is absent never reaches its reader and
// leaves its output as the caller set it.
JsonStatus read_json_fields(const ordered_json& value, std::string_view record, std::span<const JsonField> fields) {
  if (!value.is_object()) {
    return json_invalid_type(value, fmt::format("struct {}", record));
  }
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) {
        continue;
      }
      if (seen[i]) {
        return JsonReadError{fmt::format("duplicate field `{}`", key)};
      }
      seen[i] = true;
      if (JsonStatus read = fields[i].read(member); !read) {
        return read;
      }
    }
  }
  // Absent keys are looked for last, in the order of `fields`, so a bad value is reported ahead of
  // a missing key.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return JsonReadError{fmt::format("missing field `{}`", fields[i].key)};
    }
  }
  return {};
}

JsonStatus read_json_text(const ordered_json& value, std::string& out) {
  if (!value.is_string()) {
    return json_invalid_type(value, "a string");
  }
  out = value.get<std::string>();
  return {};
}

JsonStatus read_json_optional_text(const ordered_json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) {
    return json_invalid_type(value, "a string");
  }
  out = value.get<std::string>();
  return {};
}

JsonStatus read_json_bool(const ordered_json& value, bool& out) {
  if (!value.is_boolean()) {
    return json_invalid_type(value, "a boolean");
  }
  out = value.get<bool>();
  return {};
}

JsonStatus read_json_u64(const ordered_json& value, std::uint64_t& out) {
  // The parser turns integers too large for 64 bits into floating point, so they are refused here
  // as well.
  if (!value.is_number_unsigned()) {
    return json_invalid_type(value, "u64");
  }
  out = value.get<std::uint64_t>();
  return {};
}

JsonStatus read_json_u32(const ordered_json& value, std::uint32_t& out) {
  // The type is tested first, then the range: 4294967295 is taken, 4294967296 is refused.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    return json_invalid_type(value, "u32");
  }
  out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return {};
}

JsonStatus read_json_text_list(const ordered_json& value, std::vector<std::string>& out) {
  if (!value.is_array()) {
    return json_invalid_type(value, "a sequence");
  }
  out.clear();
  // The message describes the bad element, not the list, and the elements before it stay in `out`:
  // ["a",1] fails with "a" already stored.
  for (const ordered_json& element : value) {
    if (!element.is_string()) {
      return json_invalid_type(element, "a string");
    }
    out.push_back(element.get<std::string>());
  }
  return {};
}

JsonStatus read_json_text_set(const ordered_json& value, std::set<std::string>& out) {
  // Read into a local list first, so a failure leaves `out` untouched; repeated texts collapse
  // into one.
  std::vector<std::string> list;
  if (JsonStatus read = read_json_text_list(value, list); !read) {
    return read;
  }
  out = std::set<std::string>(list.begin(), list.end());
  return {};
}

}  // namespace kivo::harness::probe
