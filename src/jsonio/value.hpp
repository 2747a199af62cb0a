#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The program's own JSON document model, the only one outside this module.
// The parser fills it through nlohmann's event interface, so objects keep
// their members in document order and a repeated key stays visible to the
// readers (the library's own tree keeps only the last one); the writer
// (`jsonio/write.hpp`) lays it out. Only this module's sources include
// nlohmann.
namespace kivo::jsonio {

enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Object };

struct Member;

class Value {
 public:
  // null.
  Value();
  // Defined below `Member`: an object's member type must be complete first.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value null();
  static Value boolean(bool flag);
  static Value integer(std::int64_t number);
  static Value unsigned_integer(std::uint64_t number);
  static Value floating(double number);
  static Value string(std::string text);
  static Value array(std::vector<Value> items = {});
  // No default argument: `Member` is not complete here.
  static Value object();
  static Value object(std::vector<Member> members);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_boolean() const { return kind() == Kind::Boolean; }
  bool is_integer() const { return kind() == Kind::Integer; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // The accessors below require the matching kind.
  bool as_boolean() const;
  double as_float() const;
  const std::string& as_string() const;
  // An integer below zero.
  bool is_negative() const;
  // The integer when it fits, else none.
  std::optional<std::int64_t> to_int64() const;
  std::optional<std::uint64_t> to_uint64() const;

  // Array elements, in order.
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  void push_back(Value item);

  // Object members in document (or insertion) order, repeated keys kept.
  const std::vector<Member>& members() const;
  std::vector<Member>& members();
  // The first member named `key`, or null. Linear: records are small.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Appends a member and returns its value, valid until the next insert. No
  // check for a repeated key.
  Value& insert(std::string key, Value value);
  // Gives the first member named `key` the value `value`, in its place, or
  // appends one as `insert` does.
  Value& set(std::string key, Value value);
  // Removes every member named `key`; true when there was one.
  bool erase(std::string_view key);

  // Same content: integers by value whatever their sign form, floats by
  // value, members in order.
  bool operator==(const Value& other) const;

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, std::vector<Value>,
                            std::vector<Member>>;
  explicit Value(Data data);

  Data m_data;
};

struct Member {
  std::string key;
  Value value;
};

inline Value::Value(const Value& other) = default;
inline Value::Value(Value&& other) noexcept = default;
inline Value& Value::operator=(const Value& other) = default;
inline Value& Value::operator=(Value&& other) noexcept = default;
inline Value::~Value() = default;

bool operator==(const Member& a, const Member& b);

// "null", "boolean", "integer", "float", "string", "array", "object".
std::string_view kind_name(Kind kind);

// `value` with the members of every object in byte order of their keys; of a
// repeated key the last member counts. The form of documents whose members
// have no order of their own: two of them are equal when their sorted forms
// are.
Value sorted(Value value);

// A string, or null without one.
Value string_or_null(const std::optional<std::string>& text);

// The strings of `texts` (a range of `std::string`) as an array, in order.
template <class Range>
Value string_array(const Range& texts) {
  Value out = Value::array();
  for (const std::string& text : texts) {
    out.push_back(Value::string(text));
  }
  return out;
}

}  // namespace kivo::jsonio
