/*
 * Holds the algorithms that match a document value against a list of variant names or a table of
 * fields. `RecordShape` settles which field each entry fills and leaves the conversion to `visit`,
 * which gets the field's index. Maps and set-aside entries share `read_members`, while arrays are
 * read by position in `read_array`. The first error ends the reading, and each level adds its key
 * or index to it on the way out.
 */
#pragma once

// The bodies of the readers' larger templates, for the one source file of
// each format that instantiates them (`template class RecordShape<Value>;`);
// its header declares the instantiations `extern`, so no other file
// compiles them again.

#include <fmt/format.h>

#include "recordio/read.hpp"

namespace kivo::recordio {

template <Document V>
ReadResult<V, std::size_t> read_variant(const V& value, std::span<const std::string_view> names, VariantForm form) {
  using Traits = DocumentTraits<V>;
  using Error = ReadError<V>;
  // Exact, case-sensitive match. The caller passes the position because the name may be the value
  // itself or the key of a one-entry map.
  auto lookup = [&](const std::string& name, typename Traits::Position where) -> ReadResult<V, std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    return Error::unknown_variant(name, names).at(where);
  };
  if (value.is_string()) {
    return lookup(value.as_string(), Traits::position(value));
  }
  if (form == VariantForm::NameOrIndex) {
    // A negative integer, or one too large for 64 bits, gives no index and ends as an invalid
    // type. One that converts but is past the end is an invalid value: with 3 names, 0 to 2 are
    // accepted and 3 is refused.
    std::optional<std::uint64_t> index = value.is_integer() ? Traits::to_uint64(value) : std::nullopt;
    if (index) {
      if (*index >= names.size()) {
        return Traits::invalid_value(value, fmt::format("variant index 0 <= i < {}", names.size()));
      }
      return static_cast<std::size_t>(*index);
    }
    return Traits::invalid_type(value, "variant identifier");
  }
  if (form == VariantForm::NameOrMap && Traits::is_map(value)) {
    const auto& members = value.members();
    if (members.empty()) {
      return Error::custom("wanted exactly 1 element, found 0 elements").at(Traits::position(value));
    }
    if (members.size() > 1) {
      return Error::custom("wanted exactly 1 element, more than 1 element").at(Traits::position(value));
    }
    const auto& only = members.front();
    // The name is checked before the value, so an unknown variant is reported even when its value
    // is wrong too.
    ReadResult<V, std::size_t> index = lookup(only.key, Traits::key_position(only));
    if (!index) {
      return index;
    }
    // A unit variant carries nothing.
    if (!Traits::is_unit(only.value)) {
      Error error = Traits::invalid_type(only.value, "unit variant");
      error.within(only.key, Traits::position(only.value));
      return error;
    }
    return index;
  }
  return Traits::invalid_type(value, "string only");
}

template <Document V>
ReadStatus<V> RecordShape<V>::read(const V& value, const Visit& visit, SetAside<V>* rest) const {
  using Traits = DocumentTraits<V>;
  if (Traits::is_map(value)) {
    // Only pointers are gathered, so that a map and a set-aside list can take the same path. They
    // stay valid as long as `value` does.
    std::vector<const Member*> members;
    members.reserve(value.members().size());
    for (const Member& member : value.members()) {
      members.push_back(&member);
    }
    if (rest != nullptr) {
      // Saved so that a later `read_set_aside` can place a missing-field error at the table the
      // entries came from.
      rest->table_position = Traits::position(value);
    }
    return read_members(members, Traits::position(value), visit, rest);
  }
  if (value.is_array() && array_form() != ArrayForm::Refused) {
    return read_array(value, visit);
  }
  return Traits::invalid_type(value, expected());
}

template <Document V>
ReadStatus<V> RecordShape<V>::read_set_aside(const SetAside<V>& rest, const Visit& visit) const {
  // With no `rest` to fill, a `SetAside` record passes its unknown entries to `skipped` instead of
  // collecting them.
  return read_members(rest.members, rest.table_position, visit, nullptr);
}

template <Document V>
ReadStatus<V> RecordShape<V>::read_members(std::span<const Member* const> members, Position table_position,
                                           const Visit& visit, SetAside<V>* rest) const {
  using Traits = DocumentTraits<V>;
  using Error = ReadError<V>;
  // Indexed by field, not by key text, so two spellings of one field count as a duplicate.
  std::vector<bool> seen(field_count(), false);
  for (const Member* member : members) {
    std::optional<std::size_t> field = find_field(member->key);
    if (!field) {
      if (unknown_keys() == UnknownKeys::Refuse) {
        Error error = Error::unknown_field(member->key, field_keys());
        error.within(member->key, Traits::key_position(*member));
        return error;
      }
      if (unknown_keys() == UnknownKeys::SetAside && rest != nullptr) {
        // Appended, not replaced: entries already in `rest` stay. The pointer refers into the
        // value read, which must outlive `rest`.
        rest->members.push_back(member);
      } else {
        Traits::skipped(*member);
      }
      continue;
    }
    if (seen[*field]) {
      Error error = Error::duplicate_field(field_key(*field));
      // The message names the field's first spelling, while the path holds the key as the document
      // wrote it.
      error.within(member->key, Traits::key_position(*member));
      return error;
    }
    seen[*field] = true;
    ReadStatus<V> status = visit(*field, member->value);
    if (!status) {
      Error error = std::move(status).error();
      error.within(member->key, Traits::position(member->value));
      return error;
    }
  }
  // Required fields are checked only after all keys, so a bad value or an unknown key is reported
  // ahead of a missing field.
  for (std::size_t i = 0; i < field_count(); ++i) {
    if (!seen[i] && field_need(i) == Need::Required) {
      return Error::missing_field(field_key(i)).at(table_position);
    }
  }
  return {};
}

template <Document V>
ReadStatus<V> RecordShape<V>::read_array(const V& value, const Visit& visit) const {
  using Traits = DocumentTraits<V>;
  using Error = ReadError<V>;
  const auto& items = value.items();
  // The loop runs over the fields, not the elements, so that fields beyond a short array are still
  // checked.
  for (std::size_t i = 0; i < field_count(); ++i) {
    if (i >= items.size()) {
      if (needs_element(i)) {
        // The length reported is the index of the first field that lacks a needed element. For
        // fields required, optional, required and a one-element array, `ExtraIgnored` passes over
        // field 1 and reports 2, while `Exact` reports 1.
        return Error::invalid_length(i, expected_elements()).at(Traits::position(value));
      }
      continue;
    }
    ReadStatus<V> status = visit(i, items[i]);
    if (!status) {
      Error error = std::move(status).error();
      error.within_index(i, Traits::position(items[i]));
      return error;
    }
  }
  // Checked last, so a faulty element is reported before a surplus one. With 2 fields and 3
  // elements the reported length is 3.
  if (items.size() > field_count() && refuses_extra_elements()) {
    return Error::invalid_length(items.size(), "fewer elements in array").at(Traits::position(value));
  }
  return {};
}

}  // namespace kivo::recordio
