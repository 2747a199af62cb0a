#include "jsonio/read.hpp"

#include <fmt/format.h>

#include <limits>

#include "text/notation.hpp"
#include "tomlio/syntax.hpp"

namespace kivo::jsonio {

std::string describe_unexpected(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", value.as_boolean());
    case Kind::Integer:
      return value.is_negative() ? fmt::format("integer `{}`", *value.to_int64())
                                 : fmt::format("integer `{}`", *value.to_uint64());
    case Kind::Float:
      return fmt::format("floating point `{}`", tomlio::format_float(value.as_float()));
    case Kind::String:
      return "string " + text::debug_quote(value.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

JsonError invalid_type(const Value& found, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected));
}

JsonError invalid_value(const Value& found, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected));
}

JsonStatus read_value(const Value& value, std::string& out) {
  if (!value.is_string()) {
    return invalid_type(value, "a string");
  }
  out = value.as_string();
  return {};
}

JsonStatus read_value(const Value& value, bool& out) {
  if (!value.is_boolean()) {
    return invalid_type(value, "a boolean");
  }
  out = value.as_boolean();
  return {};
}

JsonStatus read_value(const Value& value, std::int64_t& out) {
  if (!value.is_integer()) {
    return invalid_type(value, "i64");
  }
  std::optional<std::int64_t> number = value.to_int64();
  if (!number) {
    return invalid_value(value, "i64");
  }
  out = *number;
  return {};
}

JsonStatus read_value(const Value& value, std::uint32_t& out) {
  if (!value.is_integer()) {
    return invalid_type(value, "u32");
  }
  std::optional<std::uint64_t> number = value.to_uint64();
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return invalid_value(value, "u32");
  }
  out = static_cast<std::uint32_t>(*number);
  return {};
}

JsonStatus read_value(const Value& value, std::uint64_t& out) {
  if (!value.is_integer()) {
    return invalid_type(value, "u64");
  }
  std::optional<std::uint64_t> number = value.to_uint64();
  if (!number) {
    return invalid_value(value, "u64");
  }
  out = *number;
  return {};
}

JsonStatus read_value(const Value& value, double& out) {
  if (value.is_float()) {
    out = value.as_float();
    return {};
  }
  if (value.is_integer()) {
    out = value.is_negative() ? static_cast<double>(*value.to_int64()) : static_cast<double>(*value.to_uint64());
    return {};
  }
  return invalid_type(value, "f64");
}

JsonStatus read_value(const Value& value, Value& out) {
  out = value;
  return {};
}

JsonResult<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names, VariantForm form) {
  auto lookup = [&](const std::string& name) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    return JsonError::unknown_variant(name, names);
  };
  if (value.is_string()) {
    return lookup(value.as_string());
  }
  if (form == VariantForm::NameOrIndex) {
    if (value.is_integer() && !value.is_negative()) {
      std::uint64_t index = *value.to_uint64();
      if (index >= names.size()) {
        return invalid_value(value, fmt::format("variant index 0 <= i < {}", names.size()));
      }
      return static_cast<std::size_t>(index);
    }
    return invalid_type(value, "variant identifier");
  }
  if (value.is_object() && form == VariantForm::NameOrObject) {
    const std::vector<Member>& members = value.members();
    if (members.empty()) {
      return JsonError::custom("wanted exactly 1 element, found 0 elements");
    }
    if (members.size() > 1) {
      return JsonError::custom("wanted exactly 1 element, more than 1 element");
    }
    const Member& only = members.front();
    KIVO_TRY(std::size_t index, lookup(only.key));
    // A unit variant carries nothing.
    if (!only.value.is_null()) {
      JsonError error = invalid_type(only.value, "unit variant");
      error.within(only.key);
      return error;
    }
    return index;
  }
  return invalid_type(value, "string only");
}

RecordShape::RecordShape(std::string name, UnknownKeys unknown, ArrayForm array_form)
    : m_table(std::move(name), unknown, array_form) {}

JsonStatus RecordShape::read(const Value& value, const Visit& visit, SetAside* rest) const {
  if (value.is_object()) {
    std::vector<const Member*> members;
    members.reserve(value.members().size());
    for (const Member& member : value.members()) {
      members.push_back(&member);
    }
    return read_members(members, visit, rest);
  }
  if (value.is_array() && m_table.array_form() != ArrayForm::Refused) {
    return read_array(value, visit);
  }
  return invalid_type(value, m_table.expected());
}

JsonStatus RecordShape::read_set_aside(const SetAside& rest, const Visit& visit) const {
  return read_members(rest.members, visit, nullptr);
}

JsonStatus RecordShape::read_members(std::span<const Member* const> members, const Visit& visit,
                                     SetAside* rest) const {
  std::vector<bool> seen(m_table.field_count(), false);
  for (const Member* member : members) {
    std::optional<std::size_t> field = m_table.find_field(member->key);
    if (!field) {
      if (m_table.unknown_keys() == UnknownKeys::Refuse) {
        JsonError error = JsonError::unknown_field(member->key, m_table.field_keys());
        error.within(member->key);
        return error;
      }
      if (m_table.unknown_keys() == UnknownKeys::SetAside && rest != nullptr) {
        rest->members.push_back(member);
      }
      continue;
    }
    if (seen[*field]) {
      JsonError error = JsonError::duplicate_field(m_table.field_key(*field));
      error.within(member->key);
      return error;
    }
    seen[*field] = true;
    JsonStatus status = visit(*field, member->value);
    if (!status) {
      JsonError error = std::move(status).error();
      error.within(member->key);
      return error;
    }
  }
  for (std::size_t i = 0; i < m_table.field_count(); ++i) {
    if (!seen[i] && m_table.field_need(i) == Need::Required) {
      return JsonError::missing_field(m_table.field_key(i));
    }
  }
  return {};
}

JsonStatus RecordShape::read_array(const Value& value, const Visit& visit) const {
  const std::vector<Value>& items = value.items();
  for (std::size_t i = 0; i < m_table.field_count(); ++i) {
    if (i >= items.size()) {
      if (m_table.needs_element(i)) {
        return JsonError::invalid_length(i, m_table.expected_elements());
      }
      continue;
    }
    JsonStatus status = visit(i, items[i]);
    if (!status) {
      JsonError error = std::move(status).error();
      error.within_index(i);
      return error;
    }
  }
  if (items.size() > m_table.field_count() && m_table.refuses_extra_elements()) {
    return JsonError::invalid_length(items.size(), "fewer elements in array");
  }
  return {};
}

}  // namespace kivo::jsonio
