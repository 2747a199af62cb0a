/*
 * Builds TOML errors and renders them as one line of text. A factory makes the message, with a
 * position when it is given the offending value; code further out then adds its own key or index
 * with `within` or `within_index`, and `text` finally joins message, path and position. Because
 * steps are added from the inside out, each goes to the front of `path`, and the first known
 * position is kept.
 */
#include "tomlio/error.hpp"

#include <fmt/format.h>

#include "text/notation.hpp"
#include "tomlio/syntax.hpp"

namespace kivo::tomlio {

std::string TomlError::path_text() const {
  std::string out;
  for (const PathStep& step : path) {
    // An index attaches straight to what precedes it, while a key gets a dot unless it comes
    // first: `a`, 0, `b` gives `a[0].b`.
    if (step.is_index) {
      out += fmt::format("[{}]", step.index);
      continue;
    }
    if (!out.empty()) {
      out += '.';
    }
    out += format_key(step.key);
  }
  return out;
}

std::string TomlError::text() const {
  // Stays empty when neither path nor position is known, and the message is then returned without
  // parentheses.
  std::string place;
  if (!path.empty()) {
    place = fmt::format("at `{}`", path_text());
  }
  if (position.known()) {
    if (!place.empty()) {
      place += ", ";
    }
    place += fmt::format("line {}, column {}", position.line, position.column);
  }
  return place.empty() ? message : fmt::format("{} ({})", message, place);
}

TomlError& TomlError::within(std::string key, Position where) {
  // Calling `within("b")` and then `within("a")` on the same error gives the path `a.b`.
  path.insert(path.begin(), PathStep{std::move(key), 0, false});
  return at(where);
}

TomlError& TomlError::within_index(std::size_t index, Position where) {
  path.insert(path.begin(), PathStep{{}, index, true});
  return at(where);
}

TomlError& TomlError::at(Position where) {
  // The innermost caller knows the most exact place, so later positions are ignored. An unknown
  // `where` changes nothing and leaves the slot open for an outer caller.
  if (!position.known()) {
    position = where;
  }
  return *this;
}

TomlError TomlError::custom(std::string message) { return TomlError{std::move(message), {}, {}}; }

TomlError TomlError::invalid_type(const Value& found, std::string_view expected) {
  return TomlError{fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected), {},
                   found.position()};
}

TomlError TomlError::invalid_value(const Value& found, std::string_view expected) {
  return TomlError{fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected), {},
                   found.position()};
}

TomlError TomlError::invalid_length(std::size_t length, std::string_view expected) {
  // Made without a position, like the field and variant errors below; `at`, `within` or
  // `within_index` can supply one later.
  return custom(fmt::format("invalid length {}, expected {}", length, expected));
}

TomlError TomlError::missing_field(std::string_view field) { return custom(fmt::format("missing field `{}`", field)); }

TomlError TomlError::duplicate_field(std::string_view field) {
  return custom(fmt::format("duplicate field `{}`", field));
}

TomlError TomlError::unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  // Handled apart because `one_of` would give a bare "one of " for an empty list.
  if (expected.empty()) {
    return custom(fmt::format("unknown field `{}`, there are no fields", key));
  }
  return custom(fmt::format("unknown field `{}`, expected {}", key, one_of(expected)));
}

TomlError TomlError::unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) {
    return custom(fmt::format("unknown variant `{}`, there are no variants", name));
  }
  return custom(fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)));
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) {
    return fmt::format("`{}`", names[0]);
  }
  if (names.size() == 2) {
    return fmt::format("`{}` or `{}`", names[0], names[1]);
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string describe_unexpected(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
      // Quoted and escaped, so a line break inside the value cannot split the message.
      return "string " + text::debug_quote(value.as_string());
    case Kind::Integer:
      return fmt::format("integer `{}`", value.as_integer());
    case Kind::Float:
      return fmt::format("floating point `{}`", format_float(value.as_float()));
    case Kind::Boolean:
      return fmt::format("boolean `{}`", value.as_boolean());
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime:
      return "datetime";
    case Kind::Array:
      return "sequence";
    case Kind::Table:
      return "map";
  }
  // Reached only if `kind()` returns something outside the cases above.
  return "value";
}

}  // namespace kivo::tomlio
