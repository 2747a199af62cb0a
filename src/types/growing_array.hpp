#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace kivo::types {

// An array of plain values that grows in place. A large block lives in a
// mapping of its own, which the allocator grows by moving its pages, not by
// copying them into a second block: a vector's growth holds the old and the
// new buffer at once, half again the memory of the largest tables.
template <class T>
class GrowingArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  GrowingArray() = default;
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;
  GrowingArray(GrowingArray&& other) noexcept
      : m_items(std::exchange(other.m_items, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  GrowingArray& operator=(GrowingArray&& other) noexcept {
    if (this != &other) {
      std::free(m_items);
      m_items = std::exchange(other.m_items, nullptr);
      m_size = std::exchange(other.m_size, 0);
    }
    return *this;
  }
  ~GrowingArray() { std::free(m_items); }

  T* data() { return m_items; }
  const T* data() const { return m_items; }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T* begin() { return m_items; }
  T* end() { return m_items + m_size; }
  const T* begin() const { return m_items; }
  const T* end() const { return m_items + m_size; }
  T& operator[](std::size_t at) { return m_items[at]; }
  const T& operator[](std::size_t at) const { return m_items[at]; }

  // New items are zero; fewer items keep the block at its size.
  void resize(std::size_t size) {
    if (size > m_size) {
      if (size > SIZE_MAX / sizeof(T)) {
        throw std::bad_alloc();
      }
      void* grown = std::realloc(m_items, size * sizeof(T));
      if (grown == nullptr) {
        throw std::bad_alloc();
      }
      m_items = static_cast<T*>(grown);
      std::memset(static_cast<void*>(m_items + m_size), 0, (size - m_size) * sizeof(T));
    }
    m_size = size;
  }
  void clear() {
    std::free(m_items);
    m_items = nullptr;
    m_size = 0;
  }

 private:
  T* m_items = nullptr;
  std::size_t m_size = 0;
};

}  // namespace kivo::types
