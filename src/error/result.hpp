/*
 * Carries either a value or an error out of a call and supplies the macros that hand the error
 * upwards. Result keeps both in a variant where index 0 is the value and index 1 the error, while
 * the void form holds an optional error that is empty on success. Callers test has_value() before
 * they take value() or error(), because the wrong accessor aborts through KIVO_ASSERT. KIVO_TRY
 * and KIVO_TRY_VOID make that test and return the moved error, which converts to the Result of the
 * enclosing function.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "error/app_error.hpp"

// Bugs, not errors: abort with the place of the broken invariant.
#define KIVO_ASSERT(cond)                                                                        \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      std::fprintf(stderr, "kivo: assertion failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                              \
    }                                                                                            \
  } while (false)

namespace kivo::error {

// A value or the error that kept it from being made. The error is an
// `AppError` unless a module needs its own error kind as a value (a refused
// path, a reader's message) that its callers turn into an `AppError`.
template <class T, class E = AppError>
class [[nodiscard]] Result {
  // With equal types the value and error constructors would be the same overloads, and nothing
  // could tell the two sides apart.
  static_assert(!std::is_same_v<T, E>, "value and error types must differ");

 public:
  // These four constructors name the index outright, so a T that could also convert to E still
  // lands on the value side, and the reverse.
  Result(const T& value) : m_value(std::in_place_index<0>, value) {}
  Result(T&& value) : m_value(std::in_place_index<0>, std::move(value)) {}
  Result(const E& error) : m_value(std::in_place_index<1>, error) {}
  Result(E&& error) : m_value(std::in_place_index<1>, std::move(error)) {}

  // Anything a `T` can be made from (a string literal for `Result<std::string>`).
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Result> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, E> && std::is_constructible_v<T, U &&> &&
             !std::is_constructible_v<E, U &&>)
  Result(U&& value) : m_value(std::in_place_index<0>, std::forward<U>(value)) {}

  // An error variant such as `AppError::Internal{...}`.
  template <class G>
    requires(!std::is_same_v<std::remove_cvref_t<G>, Result> && !std::is_same_v<std::remove_cvref_t<G>, E> &&
             !std::is_same_v<std::remove_cvref_t<G>, T> && std::is_constructible_v<E, G &&> &&
             !std::is_constructible_v<T, G &&>)
  Result(G&& error) : m_value(std::in_place_index<1>, E(std::forward<G>(error))) {}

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
  // Picked for an rvalue, so `std::move(result).value()` lets the caller move the value out
  // instead of copying it. It is still a reference into the Result: taken from a temporary, it
  // must be stored by value within the same expression.
  T&& value() && {
    KIVO_ASSERT(has_value());
    return std::get<0>(std::move(m_value));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Inside a member function *this is an lvalue even here; without the std::move the call would
  // pick the lvalue value(), whose T& cannot bind to T&&.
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
  std::variant<T, E> m_value;
};

// Success has nothing to store, so the default constructor makes it and `return {};` reports it.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  // Taken by value, so one constructor serves both copied and moved errors.
  Result(E error) : m_error(std::move(error)) {}
  // Wraps an error kind such as `AppError::Io{...}` in E. Result itself is excluded so that this
  // forwarding template cannot compete with the copy constructor for a non-const Result.
  template <class G>
    requires(!std::is_same_v<std::remove_cvref_t<G>, E> && !std::is_same_v<std::remove_cvref_t<G>, Result> &&
             std::is_constructible_v<E, G &&>)
  Result(G&& error) : m_error(E(std::forward<G>(error))) {}

  // The sense is inverted: a filled optional means failure.
  bool has_value() const { return !m_error.has_value(); }
  explicit operator bool() const { return has_value(); }

  // Yields nothing and only asserts success. KIVO_TRY assigns value() to a declaration, so it
  // cannot take a void Result; KIVO_TRY_VOID is the form for that.
  void value() const { KIVO_ASSERT(has_value()); }

  E& error() & {
    KIVO_ASSERT(!has_value());
    return *m_error;
  }
  const E& error() const& {
    KIVO_ASSERT(!has_value());
    return *m_error;
  }
  // Moves the error out but leaves the optional filled, so has_value() stays false afterwards.
  E&& error() && {
    KIVO_ASSERT(!has_value());
    return std::move(*m_error);
  }

 private:
  std::optional<E> m_error;
};

}  // namespace kivo::error

namespace kivo {
// The default is repeated because an alias template does not inherit the one of the class.
template <class T, class E = AppError>
using Result = error::Result<T, E>;
}  // namespace kivo

// The operands of ## are not expanded first, so this macro alone would paste the literal text
// __LINE__. Going through KIVO_CONCAT expands it beforehand: when __LINE__ is 40, the name becomes
// kivo_try_40.
#define KIVO_CONCAT_INNER(a, b) a##b
// Two KIVO_TRY uses on one source line in the same scope would declare the same name. KIVO_TRY
// also expands to several statements, since its declaration must stay visible afterwards, so it
// needs braces when used as the body of an if.
#define KIVO_CONCAT(a, b) KIVO_CONCAT_INNER(a, b)

// `KIVO_TRY(auto text, fs::read_text(path));` declares `text` or returns the error.
#define KIVO_TRY(decl, expr)                                               \
  auto KIVO_CONCAT(kivo_try_, __LINE__) = (expr);                          \
  if (!KIVO_CONCAT(kivo_try_, __LINE__)) {                                 \
    return std::move(KIVO_CONCAT(kivo_try_, __LINE__)).error();            \
  }                                                                        \
  decl = std::move(KIVO_CONCAT(kivo_try_, __LINE__)).value()

// `KIVO_TRY_VOID(fs::atomic_write(path, text));` returns the error, if any.
#define KIVO_TRY_VOID(expr)                                                \
  do {                                                                     \
    auto kivo_try_void_ = (expr);                                          \
    if (!kivo_try_void_) {                                                 \
      return std::move(kivo_try_void_).error();                            \
    }                                                                      \
  } while (false)
