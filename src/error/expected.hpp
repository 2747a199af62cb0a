#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "error/result.hpp"

namespace kivo::error {

// A value or a module's own error kind, for the few operations whose callers
// need the error as a value of its own (a refused path, a YAML reader
// message) rather than an `AppError`.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(const T& value) : m_value(std::in_place_index<0>, value) {}
  Expected(T&& value) : m_value(std::in_place_index<0>, std::move(value)) {}
  Expected(const E& error) : m_value(std::in_place_index<1>, error) {}
  Expected(E&& error) : m_value(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return m_value.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    KIVO_ASSERT(has_value());
    return std::get<0>(m_value);
  }
  const T& value() const& {
    KIVO_ASSERT(has_value());
    return std::get<0>(m_value);
  }
  T&& value() && {
    KIVO_ASSERT(has_value());
    return std::get<0>(std::move(m_value));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    KIVO_ASSERT(!has_value());
    return std::get<1>(m_value);
  }
  const E& error() const& {
    KIVO_ASSERT(!has_value());
    return std::get<1>(m_value);
  }
  E&& error() && {
    KIVO_ASSERT(!has_value());
    return std::get<1>(std::move(m_value));
  }

 private:
  static_assert(!std::is_same_v<T, E>, "value and error types must differ");
  std::variant<T, E> m_value;
};

}  // namespace kivo::error

namespace kivo {
template <class T, class E>
using Expected = error::Expected<T, E>;
}  // namespace kivo
