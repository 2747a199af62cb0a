#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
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

// A text in double quotes with '"', '\' and control characters escaped, as
// debug notations show strings: "a\"b".
std::string debug_quote(std::string_view text);

// A value of the TOML layer or the error that kept it from being made.
template <class T>
class [[nodiscard]] TomlResult {
 public:
  TomlResult(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
  TomlResult(TomlError error) : m_data(std::in_place_index<1>, std::move(error)) {}
  // Anything that converts to a `T` (a string literal for `TomlResult<std::string>`).
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, TomlResult> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             std::is_convertible_v<U &&, T> && !std::is_convertible_v<U &&, TomlError>)
  TomlResult(U&& value) : m_data(std::in_place_index<0>, std::forward<U>(value)) {}

  bool has_value() const { return m_data.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    KIVO_ASSERT(has_value());
    return std::get<0>(m_data);
  }
  const T& value() const& {
    KIVO_ASSERT(has_value());
    return std::get<0>(m_data);
  }
  T&& value() && {
    KIVO_ASSERT(has_value());
    return std::get<0>(std::move(m_data));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  TomlError& error() & {
    KIVO_ASSERT(!has_value());
    return std::get<1>(m_data);
  }
  const TomlError& error() const& {
    KIVO_ASSERT(!has_value());
    return std::get<1>(m_data);
  }
  TomlError&& error() && {
    KIVO_ASSERT(!has_value());
    return std::get<1>(std::move(m_data));
  }

 private:
  std::variant<T, TomlError> m_data;
};

// Success, or the error.
template <>
class [[nodiscard]] TomlResult<void> {
 public:
  TomlResult() = default;
  TomlResult(TomlError error) : m_error(std::move(error)), m_failed(true) {}

  bool has_value() const { return !m_failed; }
  explicit operator bool() const { return has_value(); }

  TomlError& error() & {
    KIVO_ASSERT(m_failed);
    return m_error;
  }
  const TomlError& error() const& {
    KIVO_ASSERT(m_failed);
    return m_error;
  }
  TomlError&& error() && {
    KIVO_ASSERT(m_failed);
    return std::move(m_error);
  }

 private:
  TomlError m_error;
  bool m_failed = false;
};

using TomlStatus = TomlResult<void>;

}  // namespace kivo::tomlio

// `TOMLIO_TRY(auto x, tomlio::parse(text));` declares `x` or returns the TomlError.
#define TOMLIO_TRY(decl, expr)                                       \
  auto KIVO_CONCAT(tomlio_try_, __LINE__) = (expr);                  \
  if (!KIVO_CONCAT(tomlio_try_, __LINE__)) {                         \
    return std::move(KIVO_CONCAT(tomlio_try_, __LINE__)).error();    \
  }                                                                  \
  decl = std::move(KIVO_CONCAT(tomlio_try_, __LINE__)).value()

// `TOMLIO_TRY_VOID(tomlio::read_value(value, out));` returns the TomlError, if any.
#define TOMLIO_TRY_VOID(expr)                         \
  do {                                                \
    auto tomlio_try_void_ = (expr);                   \
    if (!tomlio_try_void_) {                          \
      return std::move(tomlio_try_void_).error();     \
    }                                                 \
  } while (false)
