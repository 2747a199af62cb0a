#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace kivo::util {

// A value made by `make` at its first use, and never when none comes: for
// an index a command often does without.
template <class Make>
class Lazy {
 public:
  explicit Lazy(Make make) : m_make(std::move(make)) {}

  std::invoke_result_t<Make&>& get() {
    if (!m_value) {
      m_value.emplace(m_make());
    }
    return *m_value;
  }

 private:
  Make m_make;
  std::optional<std::invoke_result_t<Make&>> m_value;
};

}  // namespace kivo::util
