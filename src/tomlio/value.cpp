/*
 * Stores a TOML value as one variant whose active index decides its kind. The factories choose
 * that index, `kind()` turns it back into a `Kind`, and the accessors assert the kind before
 * reading the same index. The order of the alternatives in `Data`, the factories, the switch and
 * the `std::get` calls must therefore change together. Tables are plain vectors of members, so
 * lookup and comparison follow entry order.
 */
#include "tomlio/value.hpp"

#include <utility>

#include "error/result.hpp"

namespace kivo::tomlio {

// Names the member vector because a default-built variant would hold its first alternative, an
// empty string.
Value::Value() : m_data(std::vector<Member>{}) {}

Value::Value(Data data) : m_data(std::move(data)) {}

// Giving the index keeps implicit conversions between bool, integer and double from deciding which
// alternative is built.
Value Value::string(std::string text) { return Value(Data(std::in_place_index<0>, std::move(text))); }
Value Value::integer(std::int64_t number) { return Value(Data(std::in_place_index<1>, number)); }
Value Value::floating(double number) { return Value(Data(std::in_place_index<2>, number)); }
Value Value::boolean(bool flag) { return Value(Data(std::in_place_index<3>, flag)); }
Value Value::date(Date date) { return Value(Data(std::in_place_index<4>, date)); }
Value Value::time(Time time) { return Value(Data(std::in_place_index<5>, time)); }
Value Value::date_time(DateTime date_time) { return Value(Data(std::in_place_index<6>, date_time)); }
Value Value::array(std::vector<Value> items) { return Value(Data(std::in_place_index<7>, std::move(items))); }
// With no further argument the member vector starts empty.
Value Value::table() { return Value(Data(std::in_place_index<8>)); }

Value Value::inline_table() {
  Value value = table();
  value.m_inline = true;
  return value;
}

Kind Value::kind() const {
  switch (m_data.index()) {
    case 0:
      return Kind::String;
    case 1:
      return Kind::Integer;
    case 2:
      return Kind::Float;
    case 3:
      return Kind::Boolean;
    case 4:
      return Kind::Date;
    case 5:
      return Kind::Time;
    case 6:
      return Kind::DateTime;
    case 7:
      return Kind::Array;
    // Index 8, the member vector, lands here; an alternative added to `Data` needs its own case or
    // it would be reported as a table.
    default:
      return Kind::Table;
  }
}

bool Value::is_temporal() const {
  Kind k = kind();
  return k == Kind::Date || k == Kind::Time || k == Kind::DateTime;
}

const std::string& Value::as_string() const {
  KIVO_ASSERT(is_string());
  return std::get<0>(m_data);
}

std::int64_t Value::as_integer() const {
  KIVO_ASSERT(is_integer());
  return std::get<1>(m_data);
}

double Value::as_float() const {
  KIVO_ASSERT(is_float());
  return std::get<2>(m_data);
}

bool Value::as_boolean() const {
  KIVO_ASSERT(is_boolean());
  return std::get<3>(m_data);
}

const Date& Value::as_date() const {
  KIVO_ASSERT(kind() == Kind::Date);
  return std::get<4>(m_data);
}

const Time& Value::as_time() const {
  KIVO_ASSERT(kind() == Kind::Time);
  return std::get<5>(m_data);
}

const DateTime& Value::as_date_time() const {
  KIVO_ASSERT(kind() == Kind::DateTime);
  return std::get<6>(m_data);
}

const std::vector<Value>& Value::items() const {
  KIVO_ASSERT(is_array());
  return std::get<7>(m_data);
}

std::vector<Value>& Value::items() {
  KIVO_ASSERT(is_array());
  return std::get<7>(m_data);
}

// Goes through `items()`, so the value must already be an array.
void Value::push_back(Value item) { items().push_back(std::move(item)); }

const std::vector<Member>& Value::members() const {
  KIVO_ASSERT(is_table());
  return std::get<8>(m_data);
}

std::vector<Member>& Value::members() {
  KIVO_ASSERT(is_table());
  return std::get<8>(m_data);
}

// The pointer leads into the member vector, so adding an entry to this table can leave it
// dangling.
const Value* Value::find(std::string_view key) const {
  for (const Member& member : members()) {
    if (member.key == key) {
      return &member.value;
    }
  }
  return nullptr;
}

Value& Value::insert(std::string key, Value value) {
  std::vector<Member>& entries = members();
  entries.push_back(Member{std::move(key), Position{}, std::move(value)});
  return entries.back().value;
}

// Variants compare their index first, so integer 1 and float 1.0 differ. Arrays and tables recurse
// through their elements.
bool Value::operator==(const Value& other) const { return m_data == other.m_data; }

bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "string";
    case Kind::Integer:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::Boolean:
      return "boolean";
    case Kind::Date:
      return "date";
    case Kind::Time:
      return "time";
    case Kind::DateTime:
      return "date-time";
    case Kind::Array:
      return "array";
    case Kind::Table:
      return "table";
  }
  // Reached only by a number outside the enumerators; having no default lets compilers warn about
  // a kind left out above.
  return "value";
}

}  // namespace kivo::tomlio
