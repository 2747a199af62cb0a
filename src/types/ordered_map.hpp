#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivo::types {

namespace detail {
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
}  // namespace detail

// A map from text keys that keeps its entries in insertion order: manifest
// tables keep the file's order through every rewrite. Replacing the value of
// a present key keeps its place; a new key goes to the end. Lookups are one
// hash probe. Equality compares the entries in order.
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;
  using iterator = typename std::vector<Entry>::iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) {
      insert_or_assign(entry.first, entry.second);
    }
  }

  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }

  const_iterator begin() const { return m_entries.begin(); }
  const_iterator end() const { return m_entries.end(); }
  // Values may be changed in place; keys must not be.
  iterator begin() { return m_entries.begin(); }
  iterator end() { return m_entries.end(); }

  const std::vector<Entry>& entries() const { return m_entries; }

  bool contains(std::string_view key) const { return m_index.find(key) != m_index.end(); }

  const V* find(std::string_view key) const {
    auto found = m_index.find(key);
    return found == m_index.end() ? nullptr : &m_entries[found->second].second;
  }
  V* find(std::string_view key) {
    auto found = m_index.find(key);
    return found == m_index.end() ? nullptr : &m_entries[found->second].second;
  }

  // The position of `key` in insertion order, or size() when absent.
  std::size_t position(std::string_view key) const {
    auto found = m_index.find(key);
    return found == m_index.end() ? m_entries.size() : found->second;
  }

  // True when the key was new.
  bool insert_or_assign(std::string key, V value) {
    auto found = m_index.find(key);
    if (found != m_index.end()) {
      m_entries[found->second].second = std::move(value);
      return false;
    }
    m_index.emplace(key, m_entries.size());
    m_entries.emplace_back(std::move(key), std::move(value));
    return true;
  }

  // True when the key was present.
  bool erase(std::string_view key) {
    auto found = m_index.find(key);
    if (found == m_index.end()) {
      return false;
    }
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(found->second));
    reindex();
    return true;
  }

  // Erases every entry for which `pred(key, value)` holds, the others keeping
  // their order, in one pass; the number erased.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    std::size_t before = m_entries.size();
    std::erase_if(m_entries, [&](const Entry& entry) { return pred(entry.first, entry.second); });
    if (m_entries.size() != before) {
      reindex();
    }
    return before - m_entries.size();
  }

  void clear() {
    m_entries.clear();
    m_index.clear();
  }

  // Orders the entries by the bytes of their keys (the lock file's canonical order).
  void sort_by_key() {
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    reindex();
  }

  bool operator==(const OrderedMap& other) const { return m_entries == other.m_entries; }

 private:
  void reindex() {
    m_index.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      m_index.emplace(m_entries[i].first, i);
    }
  }

  std::vector<Entry> m_entries;
  std::unordered_map<std::string, std::size_t, detail::TextHash, std::equal_to<>> m_index;
};

}  // namespace kivo::types
