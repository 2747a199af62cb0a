/*
 * Converts values between the TOML and YAML models by recursion, one function for each direction.
 * Scalars map directly, while arrays and tables are rebuilt element by element in their original
 * order. The first element that cannot be converted stops the whole conversion, and no partial
 * result is returned. On the way out each enclosing level adds its own key or index to the error,
 * so the innermost step is recorded first and the caller receives the full place of the failure.
 */
#include "config/yaml_bridge.hpp"

#include <fmt/format.h>

namespace kivo::config {

tomlio::TomlResult<yamlio::Value> to_yaml(const tomlio::Value& value) {
  switch (value.kind()) {
    case tomlio::Kind::String:
      return yamlio::Value(value.as_string());
    case tomlio::Kind::Integer:
      return yamlio::Value::integer(value.as_integer());
    case tomlio::Kind::Float:
      return yamlio::Value::floating(value.as_float());
    case tomlio::Kind::Boolean:
      return yamlio::Value::boolean(value.as_boolean());
    // These fail instead of being turned into strings, because the text would no longer show that
    // it had been a date or time.
    case tomlio::Kind::Date:
    case tomlio::Kind::Time:
    case tomlio::Kind::DateTime:
      return tomlio::TomlError::invalid_type(value, "a YAML value");
    case tomlio::Kind::Array: {
      yamlio::Sequence items;
      items.reserve(value.items().size());
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        tomlio::TomlResult<yamlio::Value> item = to_yaml(value.items()[i]);
        if (!item) {
          tomlio::TomlError error = std::move(item).error();
          // For a date as the second item of the array under `a`, this level adds index 1 and the
          // table level then adds `a`. The item's position goes along with the index.
          error.within_index(i, value.items()[i].position());
          return error;
        }
        items.push_back(std::move(item).value());
      }
      return yamlio::Value(std::move(items));
    }
    case tomlio::Kind::Table: {
      yamlio::Mapping mapping;
      for (const tomlio::Member& member : value.members()) {
        tomlio::TomlResult<yamlio::Value> item = to_yaml(member.value);
        if (!item) {
          tomlio::TomlError error = std::move(item).error();
          error.within(member.key, member.value.position());
          return error;
        }
        // TOML has already refused repeated keys.
        mapping.push_back(yamlio::Value(member.key), std::move(item).value());
      }
      return yamlio::Value(std::move(mapping));
    }
  }
  // Reached only for a kind outside the cases above, since each of them returns.
  return tomlio::TomlError::invalid_type(value, "a YAML value");
}

tomlio::TomlResult<tomlio::Value> from_yaml(const yamlio::Value& value) {
  switch (value.kind()) {
    case yamlio::Kind::Null:
      return tomlio::TomlError::custom("a null value has no TOML form");
    case yamlio::Kind::Bool:
      return tomlio::Value::boolean(*value.as_bool());
    case yamlio::Kind::Integer: {
      // Empty when the number does not fit: 9223372036854775807 converts, while
      // 9223372036854775808 takes the error branch, which prints the number in full rather than
      // wrapping it.
      std::optional<std::int64_t> number = value.as_integer()->as_i64();
      if (!number) {
        return tomlio::TomlError::custom(
            fmt::format("integer {} is out of range for TOML", value.as_integer()->to_string()));
      }
      return tomlio::Value::integer(*number);
    }
    case yamlio::Kind::Float:
      return tomlio::Value::floating(*value.as_float());
    case yamlio::Kind::String:
      return tomlio::Value::string(*value.as_string());
    case yamlio::Kind::Sequence: {
      std::vector<tomlio::Value> items;
      const yamlio::Sequence& sequence = *value.as_sequence();
      items.reserve(sequence.size());
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        tomlio::TomlResult<tomlio::Value> item = from_yaml(sequence[i]);
        if (!item) {
          tomlio::TomlError error = std::move(item).error();
          // Only the index is added here, with no source position, unlike in `to_yaml`.
          error.within_index(i);
          return error;
        }
        items.push_back(std::move(item).value());
      }
      return tomlio::Value::array(std::move(items));
    }
    case yamlio::Kind::Mapping: {
      // Nested mappings come through here too, so a converted tree contains inline tables at every
      // depth.
      tomlio::Value table = tomlio::Value::inline_table();
      for (const yamlio::Entry& entry : value.as_mapping()->entries()) {
        const std::string* key = entry.key.as_string();
        // Checked before the value is converted, so when both key and value are unusable the key
        // is the one reported. The key has no string to add as a place, so its notation goes into
        // the message.
        if (key == nullptr) {
          return tomlio::TomlError::custom(
              fmt::format("a TOML key must be a string, not {}", yamlio::debug_notation(entry.key)));
        }
        tomlio::TomlResult<tomlio::Value> item = from_yaml(entry.value);
        if (!item) {
          tomlio::TomlError error = std::move(item).error();
          error.within(*key);
          return error;
        }
        table.insert(*key, std::move(item).value());
      }
      return table;
    }
    case yamlio::Kind::Tagged:
      return tomlio::TomlError::custom(fmt::format("a tagged value ({}) has no TOML form", value.as_tagged()->tag()));
  }
  return tomlio::TomlError::custom("a value with no TOML form");
}

}  // namespace kivo::config
