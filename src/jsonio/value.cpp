/*
 * Keeps a JSON value in one variant whose index is its type tag: the factories choose the index,
 * `kind` translates it, and the accessors assert the kind before they read. Integers have two
 * alternatives, signed and unsigned, which `kind` reports as one. Objects are plain lists of
 * members in insertion order and may hold a key more than once, so each operation has its own rule
 * for repeats: `find` and `set` take the first, `erase` takes all, and `sorted` keeps the last.
 */
#include "jsonio/value.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "error/result.hpp"

namespace kivo::jsonio {

Value::Value() = default;

Value::Value(Data data) : m_data(std::move(data)) {}

Value Value::null() { return Value(); }
// The alternative is named by number, which `kind` and each `std::get` below repeat. A change in
// the variant's order must be made in all of them.
Value Value::boolean(bool flag) { return Value(Data(std::in_place_index<1>, flag)); }
Value Value::integer(std::int64_t number) { return Value(Data(std::in_place_index<2>, number)); }
Value Value::unsigned_integer(std::uint64_t number) { return Value(Data(std::in_place_index<3>, number)); }
Value Value::floating(double number) { return Value(Data(std::in_place_index<4>, number)); }
Value Value::string(std::string text) { return Value(Data(std::in_place_index<5>, std::move(text))); }
Value Value::array(std::vector<Value> items) { return Value(Data(std::in_place_index<6>, std::move(items))); }
Value Value::object() { return object(std::vector<Member>()); }
Value Value::object(std::vector<Member> members) { return Value(Data(std::in_place_index<7>, std::move(members))); }

Kind Value::kind() const {
  switch (m_data.index()) {
    case 0:
      return Kind::Null;
    case 1:
      return Kind::Boolean;
    case 2:
    case 3:
      return Kind::Integer;
    case 4:
      return Kind::Float;
    case 5:
      return Kind::String;
    case 6:
      return Kind::Array;
    default:
      return Kind::Object;
  }
}

bool Value::as_boolean() const {
  KIVO_ASSERT(is_boolean());
  return std::get<1>(m_data);
}

double Value::as_float() const {
  KIVO_ASSERT(is_float());
  return std::get<4>(m_data);
}

const std::string& Value::as_string() const {
  KIVO_ASSERT(is_string());
  return std::get<5>(m_data);
}

bool Value::is_negative() const {
  KIVO_ASSERT(is_integer());
  const std::int64_t* signed_number = std::get_if<2>(&m_data);
  return signed_number != nullptr && *signed_number < 0;
}

// Empty when the number does not fit: an unsigned 9223372036854775807 converts, one more does not.
// A float is refused by the assertion even when it is whole, so check the kind first.
std::optional<std::int64_t> Value::to_int64() const {
  KIVO_ASSERT(is_integer());
  if (const std::int64_t* signed_number = std::get_if<2>(&m_data)) {
    return *signed_number;
  }
  std::uint64_t number = std::get<3>(m_data);
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

std::optional<std::uint64_t> Value::to_uint64() const {
  KIVO_ASSERT(is_integer());
  if (const std::int64_t* signed_number = std::get_if<2>(&m_data)) {
    if (*signed_number < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(*signed_number);
  }
  return std::get<3>(m_data);
}

const std::vector<Value>& Value::items() const {
  KIVO_ASSERT(is_array());
  return std::get<6>(m_data);
}

std::vector<Value>& Value::items() {
  KIVO_ASSERT(is_array());
  return std::get<6>(m_data);
}

void Value::push_back(Value item) { items().push_back(std::move(item)); }

const std::vector<Member>& Value::members() const {
  KIVO_ASSERT(is_object());
  return std::get<7>(m_data);
}

std::vector<Member>& Value::members() {
  KIVO_ASSERT(is_object());
  return std::get<7>(m_data);
}

// A linear scan that returns the first match. The pointer leads into the member list and is good
// only until that list grows or shrinks.
const Value* Value::find(std::string_view key) const {
  for (const Member& member : members()) {
    if (member.key == key) {
      return &member.value;
    }
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // The cast is sound because this overload runs only on a non-const object.
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

// Appends without looking for the key, so a repeat is kept as a second member. The returned
// reference may dangle after the next insert, which can move the whole list.
Value& Value::insert(std::string key, Value value) {
  std::vector<Member>& list = members();
  list.push_back(Member{std::move(key), std::move(value)});
  return list.back().value;
}

Value& Value::set(std::string key, Value value) {
  // Only the first member of that key changes: setting `a` to 3 in `a:1, a:2` gives `a:3, a:2`.
  if (Value* held = find(key)) {
    *held = std::move(value);
    return *held;
  }
  return insert(std::move(key), std::move(value));
}

bool Value::erase(std::string_view key) {
  std::vector<Member>& list = members();
  std::size_t before = list.size();
  // `key` must not view a key held in this object, since erasing moves the members about while it
  // is still being compared.
  std::erase_if(list, [key](const Member& member) { return member.key == key; });
  return list.size() != before;
}

bool Value::operator==(const Value& other) const {
  // An integer never equals a float, so 1 and 1.0 differ.
  if (kind() != other.kind()) {
    return false;
  }
  switch (kind()) {
    case Kind::Null:
      return true;
    case Kind::Boolean:
      return as_boolean() == other.as_boolean();
    case Kind::Integer:
      // Compares by number, not by storage, so a signed 5 equals an unsigned 5. Once the signs
      // agree, the chosen conversion has a value on both sides.
      return is_negative() == other.is_negative() &&
             (is_negative() ? to_int64() == other.to_int64() : to_uint64() == other.to_uint64());
    case Kind::Float:
      return as_float() == other.as_float();
    case Kind::String:
      return as_string() == other.as_string();
    case Kind::Array:
      return items() == other.items();
    case Kind::Object:
      // Order counts here: `a:1, b:2` differs from `b:2, a:1`. Pass both through `sorted` first
      // where it should not matter.
      return members() == other.members();
  }
  return false;
}

bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "boolean";
    case Kind::Integer:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

// Works down through arrays and objects, but array elements keep their order.
Value sorted(Value value) {
  if (value.is_array()) {
    for (Value& item : value.items()) {
      item = sorted(std::move(item));
    }
  } else if (value.is_object()) {
    std::vector<Member>& members = value.members();
    // Stability matters: equal keys stay in their held order, so the end of a run is the member
    // that came last. `b:1, a:2, b:3` sorts to `a:2, b:1, b:3`, and the loop drops `b:1`.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    // Of a run of one key the last member stays.
    std::vector<Member> kept;
    kept.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) {
        continue;
      }
      // Moving out is harmless to the loop, which looks only at this member and the next, never
      // back.
      kept.push_back(Member{std::move(members[i].key), sorted(std::move(members[i].value))});
    }
    members = std::move(kept);
  }
  return value;
}

Value string_or_null(const std::optional<std::string>& text) { return text ? Value::string(*text) : Value::null(); }

}  // namespace kivo::jsonio
