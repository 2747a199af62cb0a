#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "tomlio/value.hpp"

namespace kivo::tomlio {

// One step of the way from the document root to a failing value.
struct PathStep {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;

  bool operator==(const PathStep&) const = default;
};

// An error of the TOML parser, a record reader or the writer. `message` is the
// reader's standard text ("missing field `name`", "invalid type: string \"x\",
// expected u32", ...) or a custom one; `path` and `position` say where.
struct TomlError {
  std::string message;
  std::vector<PathStep> path;
  Position position;

  // The message, then the place when known:
  // "missing field `version` (at `package`, line 1, column 1)".
  std::string text() const;
  // "items.\"agent/coder\".outputs[0]": keys quoted as TOML needs.
  std::string path_text() const;

  // Prefixes a step; keeps an innermost position, else takes `where`.
  TomlError& within(std::string key, Position where = {});
  TomlError& within_index(std::size_t index, Position where = {});
  TomlError& at(Position where);

  static TomlError custom(std::string message);
  // "invalid type: {found}, expected {expected}", at `found`'s position.
  static TomlError invalid_type(const Value& found, std::string_view expected);
  // "invalid value: {found}, expected {expected}".
  static TomlError invalid_value(const Value& found, std::string_view expected);
  // "invalid length {length}, expected {expected}".
  static TomlError invalid_length(std::size_t length, std::string_view expected);
  static TomlError missing_field(std::string_view field);
  static TomlError duplicate_field(std::string_view field);
  // "unknown field `{key}`, expected one of `a`, `b`" (or "there are no fields").
  static TomlError unknown_field(std::string_view key, std::span<const std::string_view> expected);
  // "unknown variant `{name}`, expected `a` or `b`" and the like.
  static TomlError unknown_variant(std::string_view name, std::span<const std::string_view> expected);
};

// The reader's description of a value in "invalid type" and "invalid value"
// texts: string "x", integer `5`, floating point `1.5`, boolean `true`,
// sequence, map, datetime.
std::string describe_unexpected(const Value& value);

// `a`, `a` or `b`, one of `a`, `b`, `c`: the expected-names part of the
// unknown-field and unknown-variant texts.
std::string one_of(std::span<const std::string_view> names);

// A value of the TOML layer, or the error that kept it from being made.
template <class T>
using TomlResult = Result<T, TomlError>;

// Success, or the error.
using TomlStatus = Result<void, TomlError>;

}  // namespace kivo::tomlio
