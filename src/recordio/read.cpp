/*
 * Keeps the field table that record readers consult, whatever the format. Fields are appended in
 * declaration order, and the index `add_field` returns is the field's identity in lookups, in the
 * positional form and in the reader list of `RecordReader`, so the order must not change
 * afterwards.
 */
#include "recordio/read.hpp"

#include <fmt/format.h>

namespace kivo::recordio {

FieldTable::FieldTable(std::string name, UnknownKeys unknown, ArrayForm array_form)
    : m_name(std::move(name)), m_unknown(unknown), m_array_form(array_form) {}

std::size_t FieldTable::add_field(std::string key, Need need) {
  std::string spelling = key;
  // The key doubles as the first spelling, so `find_field` needs to search only the spellings.
  m_fields.push_back(Field{std::move(key), {std::move(spelling)}, need});
  return m_fields.size() - 1;
}

void FieldTable::add_spelling(std::string spelling) {
  // A spelling attaches to the last field, so one must have been added before.
  KIVO_ASSERT(!m_fields.empty());
  m_fields.back().spellings.push_back(std::move(spelling));
}

std::string FieldTable::expected() const { return "struct " + m_name; }

std::string FieldTable::expected_elements() const {
  return fmt::format("struct {} with {} element{}", m_name, m_fields.size(), m_fields.size() == 1 ? "" : "s");
}

std::optional<std::size_t> FieldTable::find_field(std::string_view key) const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    for (const std::string& spelling : m_fields[i].spellings) {
      if (spelling == key) {
        return i;
      }
    }
  }
  return std::nullopt;
}

// The views point into `m_fields`; use them before the table changes or goes away.
std::vector<std::string_view> FieldTable::field_keys() const {
  std::vector<std::string_view> names;
  names.reserve(m_fields.size());
  for (const Field& known : m_fields) {
    names.push_back(known.key);
  }
  return names;
}

}  // namespace kivo::recordio
