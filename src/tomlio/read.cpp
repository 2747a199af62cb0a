#include "tomlio/read.hpp"

#include <fmt/format.h>

#include <limits>

namespace kivo::tomlio {

TomlStatus read_value(const Value& value, std::string& out) {
  if (!value.is_string()) {
    return TomlError::invalid_type(value, "a string");
  }
  out = value.as_string();
  return {};
}

TomlStatus read_value(const Value& value, bool& out) {
  if (!value.is_boolean()) {
    return TomlError::invalid_type(value, "a boolean");
  }
  out = value.as_boolean();
  return {};
}

TomlStatus read_value(const Value& value, std::int64_t& out) {
  if (!value.is_integer()) {
    return TomlError::invalid_type(value, "i64");
  }
  out = value.as_integer();
  return {};
}

TomlStatus read_value(const Value& value, std::int32_t& out) {
  if (!value.is_integer()) {
    return TomlError::invalid_type(value, "i32");
  }
  std::int64_t number = value.as_integer();
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    return TomlError::invalid_value(value, "i32");
  }
  out = static_cast<std::int32_t>(number);
  return {};
}

TomlStatus read_value(const Value& value, std::uint32_t& out) {
  if (!value.is_integer()) {
    return TomlError::invalid_type(value, "u32");
  }
  std::int64_t number = value.as_integer();
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
    return TomlError::invalid_value(value, "u32");
  }
  out = static_cast<std::uint32_t>(number);
  return {};
}

TomlStatus read_value(const Value& value, std::uint64_t& out) {
  if (!value.is_integer()) {
    return TomlError::invalid_type(value, "u64");
  }
  if (value.as_integer() < 0) {
    return TomlError::invalid_value(value, "u64");
  }
  out = static_cast<std::uint64_t>(value.as_integer());
  return {};
}

TomlStatus read_value(const Value& value, double& out) {
  if (value.is_float()) {
    out = value.as_float();
    return {};
  }
  if (value.is_integer()) {
    out = static_cast<double>(value.as_integer());
    return {};
  }
  return TomlError::invalid_type(value, "f64");
}

namespace {

// Every system call would end a path at the NUL: it would name another
// file than the one written.
TomlStatus refuse_nul(const Value& value) {
  if (value.as_string().find('\0') != std::string::npos) {
    return TomlError::invalid_value(value, "a path without NUL characters");
  }
  return {};
}

}  // namespace

TomlStatus read_value(const Value& value, std::filesystem::path& out) {
  if (!value.is_string()) {
    return TomlError::invalid_type(value, "path string");
  }
  KIVO_TRY_VOID(refuse_nul(value));
  out = std::filesystem::path(value.as_string());
  return {};
}

TomlStatus read_path_text(const Value& value, std::string& out) {
  KIVO_TRY_VOID(read_value(value, out));
  return refuse_nul(value);
}

TomlStatus read_value(const Value& value, Value& out) {
  out = value;
  return {};
}

TomlResult<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names, VariantForm form) {
  auto lookup = [&](const std::string& name, Position where) -> TomlResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    return TomlError::unknown_variant(name, names).at(where);
  };
  if (value.is_string()) {
    return lookup(value.as_string(), value.position());
  }
  if (value.is_table() && form == VariantForm::NameOrTable) {
    const std::vector<Member>& members = value.members();
    if (members.empty()) {
      return TomlError::custom("wanted exactly 1 element, found 0 elements").at(value.position());
    }
    if (members.size() > 1) {
      return TomlError::custom("wanted exactly 1 element, more than 1 element").at(value.position());
    }
    const Member& only = members.front();
    TomlResult<std::size_t> index = lookup(only.key, only.key_position);
    if (!index) {
      return index;
    }
    // A unit variant carries nothing: its value must be an empty table.
    if (!only.value.is_table() || !only.value.members().empty()) {
      TomlError error = TomlError::invalid_type(only.value, "unit variant");
      error.within(only.key, only.value.position());
      return error;
    }
    return index;
  }
  return TomlError::invalid_type(value, "string only");
}

namespace {

thread_local SkippedEntries* t_skipped = nullptr;

}  // namespace

SkippedEntries::SkippedEntries() : m_outer(t_skipped) { t_skipped = this; }

SkippedEntries::~SkippedEntries() { t_skipped = m_outer; }

bool SkippedEntries::contains(const Member& member) const {
  return m_members.contains(&member);
}

void SkippedEntries::note(const Member& member) {
  if (t_skipped != nullptr) {
    t_skipped->m_members.insert(&member);
  }
}

RecordShape::RecordShape(std::string name, UnknownKeys unknown, ArrayForm array_form)
    : m_name(std::move(name)), m_unknown(unknown), m_array_form(array_form) {}

std::size_t RecordShape::add_field(std::string key, Need need) {
  std::string spelling = key;
  m_fields.push_back(Field{std::move(key), {std::move(spelling)}, need});
  return m_fields.size() - 1;
}

void RecordShape::add_spelling(std::string spelling) {
  KIVO_ASSERT(!m_fields.empty());
  m_fields.back().spellings.push_back(std::move(spelling));
}

std::string RecordShape::expected() const { return "struct " + m_name; }

std::string RecordShape::expected_elements() const {
  return fmt::format("struct {} with {} element{}", m_name, m_fields.size(), m_fields.size() == 1 ? "" : "s");
}

std::optional<std::size_t> RecordShape::find_field(std::string_view key) const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    for (const std::string& spelling : m_fields[i].spellings) {
      if (spelling == key) {
        return i;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> RecordShape::field_keys() const {
  std::vector<std::string_view> names;
  names.reserve(m_fields.size());
  for (const Field& known : m_fields) {
    names.push_back(known.key);
  }
  return names;
}

TomlStatus RecordShape::read(const Value& value, const Visit& visit, SetAside* rest) const {
  if (value.is_table()) {
    std::vector<const Member*> members;
    members.reserve(value.members().size());
    for (const Member& member : value.members()) {
      members.push_back(&member);
    }
    if (rest != nullptr) {
      rest->table_position = value.position();
    }
    return read_members(members, value.position(), visit, rest);
  }
  if (value.is_array() && m_array_form != ArrayForm::Refused) {
    return read_array(value, visit);
  }
  return TomlError::invalid_type(value, expected());
}

TomlStatus RecordShape::read_set_aside(const SetAside& rest, const Visit& visit) const {
  return read_members(rest.members, rest.table_position, visit, nullptr);
}

TomlStatus RecordShape::read_members(std::span<const Member* const> members, Position table_position,
                                     const Visit& visit, SetAside* rest) const {
  std::vector<bool> seen(m_fields.size(), false);
  for (const Member* member : members) {
    std::optional<std::size_t> field = find_field(member->key);
    if (!field) {
      if (m_unknown == UnknownKeys::Refuse) {
        TomlError error = TomlError::unknown_field(member->key, field_keys());
        error.within(member->key, member->key_position);
        return error;
      }
      if (m_unknown == UnknownKeys::SetAside && rest != nullptr) {
        rest->members.push_back(member);
      } else {
        SkippedEntries::note(*member);
      }
      continue;
    }
    if (seen[*field]) {
      TomlError error = TomlError::duplicate_field(m_fields[*field].key);
      error.within(member->key, member->key_position);
      return error;
    }
    seen[*field] = true;
    TomlStatus status = visit(*field, member->value);
    if (!status) {
      TomlError error = std::move(status).error();
      error.within(member->key, member->value.position());
      return error;
    }
  }
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (!seen[i] && m_fields[i].need == Need::Required) {
      return TomlError::missing_field(m_fields[i].key).at(table_position);
    }
  }
  return {};
}

TomlStatus RecordShape::read_array(const Value& value, const Visit& visit) const {
  const std::vector<Value>& items = value.items();
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (i >= items.size()) {
      if (needs_element(i)) {
        return TomlError::invalid_length(i, expected_elements()).at(value.position());
      }
      continue;
    }
    TomlStatus status = visit(i, items[i]);
    if (!status) {
      TomlError error = std::move(status).error();
      error.within_index(i, items[i].position());
      return error;
    }
  }
  if (items.size() > m_fields.size() && refuses_extra_elements()) {
    return TomlError::invalid_length(items.size(), "fewer elements in array").at(value.position());
  }
  return {};
}

}  // namespace kivo::tomlio
