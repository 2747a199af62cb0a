#include "tomlio/yaml_bridge.hpp"

#include <fmt/format.h>

namespace kivo::tomlio {

TomlResult<yamlio::Value> to_yaml(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
      return yamlio::Value(value.as_string());
    case Kind::Integer:
      return yamlio::Value::integer(value.as_integer());
    case Kind::Float:
      return yamlio::Value::floating(value.as_float());
    case Kind::Boolean:
      return yamlio::Value::boolean(value.as_boolean());
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime:
      return TomlError::invalid_type(value, "a YAML value");
    case Kind::Array: {
      yamlio::Sequence items;
      items.reserve(value.items().size());
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        TomlResult<yamlio::Value> item = to_yaml(value.items()[i]);
        if (!item) {
          TomlError error = std::move(item).error();
          error.within_index(i, value.items()[i].position());
          return error;
        }
        items.push_back(std::move(item).value());
      }
      return yamlio::Value(std::move(items));
    }
    case Kind::Table: {
      yamlio::Mapping mapping;
      for (const Member& member : value.members()) {
        TomlResult<yamlio::Value> item = to_yaml(member.value);
        if (!item) {
          TomlError error = std::move(item).error();
          error.within(member.key, member.value.position());
          return error;
        }
        // TOML has already refused repeated keys.
        mapping.push_back(yamlio::Value(member.key), std::move(item).value());
      }
      return yamlio::Value(std::move(mapping));
    }
  }
  return TomlError::invalid_type(value, "a YAML value");
}

TomlResult<Value> from_yaml(const yamlio::Value& value) {
  switch (value.kind()) {
    case yamlio::Kind::Null:
      return TomlError::custom("a null value has no TOML form");
    case yamlio::Kind::Bool:
      return Value::boolean(*value.as_bool());
    case yamlio::Kind::Integer: {
      std::optional<std::int64_t> number = value.as_integer()->as_i64();
      if (!number) {
        return TomlError::custom(
            fmt::format("integer {} is out of range for TOML", value.as_integer()->to_string()));
      }
      return Value::integer(*number);
    }
    case yamlio::Kind::Float:
      return Value::floating(*value.as_float());
    case yamlio::Kind::String:
      return Value::string(*value.as_string());
    case yamlio::Kind::Sequence: {
      std::vector<Value> items;
      const yamlio::Sequence& sequence = *value.as_sequence();
      items.reserve(sequence.size());
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        TomlResult<Value> item = from_yaml(sequence[i]);
        if (!item) {
          TomlError error = std::move(item).error();
          error.within_index(i);
          return error;
        }
        items.push_back(std::move(item).value());
      }
      return Value::array(std::move(items));
    }
    case yamlio::Kind::Mapping: {
      Value table = Value::inline_table();
      for (const yamlio::Entry& entry : value.as_mapping()->entries()) {
        const std::string* key = entry.key.as_string();
        if (key == nullptr) {
          return TomlError::custom(
              fmt::format("a TOML key must be a string, not {}", yamlio::debug_notation(entry.key)));
        }
        TomlResult<Value> item = from_yaml(entry.value);
        if (!item) {
          TomlError error = std::move(item).error();
          error.within(*key);
          return error;
        }
        table.insert(*key, std::move(item).value());
      }
      return table;
    }
    case yamlio::Kind::Tagged:
      return TomlError::custom(fmt::format("a tagged value ({}) has no TOML form", value.as_tagged()->tag()));
  }
  return TomlError::custom("a value with no TOML form");
}

}  // namespace kivo::tomlio
