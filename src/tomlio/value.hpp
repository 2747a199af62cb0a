#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The program's own TOML document model. The parser fills it from toml++ with
// every table's entries in document order (toml++ itself sorts them), and the
// writer lays it out as text. Record readers and writers work on it only, so
// no header outside this module needs toml++.
namespace kivo::tomlio {

// 1-based line and column in the parsed text; 0 when unknown (built values).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool known() const { return line != 0; }
  bool operator==(const Position&) const = default;
};

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Date, Time, DateTime, Array, Table };

struct Date {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  bool operator==(const Date&) const = default;
};

struct Time {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  bool operator==(const Time&) const = default;
};

// A local date-time, or an offset date-time when `offset_minutes` is set
// (0 is written "Z").
struct DateTime {
  Date date;
  Time time;
  std::optional<std::int16_t> offset_minutes;
  bool operator==(const DateTime&) const = default;
};

struct Member;

class Value {
 public:
  // An empty standard table.
  Value();
  // Defined below `Member`: a table's entry type must be complete first.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value string(std::string text);
  static Value integer(std::int64_t number);
  static Value floating(double number);
  static Value boolean(bool flag);
  static Value date(Date date);
  static Value time(Time time);
  static Value date_time(DateTime date_time);
  static Value array(std::vector<Value> items = {});
  static Value table();
  // A table the writer keeps on one line, `{ a = 1 }`, in its key's place.
  static Value inline_table();

  Kind kind() const;
  bool is_string() const { return kind() == Kind::String; }
  bool is_integer() const { return kind() == Kind::Integer; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_boolean() const { return kind() == Kind::Boolean; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_table() const { return kind() == Kind::Table; }
  // Dates, times and date-times of every form.
  bool is_temporal() const;

  // The accessors below require the matching kind.
  const std::string& as_string() const;
  std::int64_t as_integer() const;
  double as_float() const;
  bool as_boolean() const;
  const Date& as_date() const;
  const Time& as_time() const;
  const DateTime& as_date_time() const;

  // Array elements, in order.
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  void push_back(Value item);

  // Table entries, in document (or insertion) order.
  const std::vector<Member>& members() const;
  std::vector<Member>& members();
  // The first entry named `key`, or null. Linear: tables of records are small.
  const Value* find(std::string_view key) const;
  // Appends an entry and returns its value, which stays valid only until the
  // next entry is added to this table. No check for a repeated key (the writer
  // refuses one).
  Value& insert(std::string key, Value value);

  bool is_inline() const { return m_inline; }
  void set_inline(bool flag) { m_inline = flag; }

  Position position() const { return m_position; }
  void set_position(Position position) { m_position = position; }

  // Same content: positions and the inline flag do not count; floats compare
  // by value (so NaN equals nothing); table entries compare in order.
  bool operator==(const Value& other) const;

 private:
  using Data = std::variant<std::string, std::int64_t, double, bool, Date, Time, DateTime, std::vector<Value>,
                            std::vector<Member>>;
  explicit Value(Data data);

  Data m_data;
  Position m_position;
  bool m_inline = false;
};

struct Member {
  std::string key;
  Position key_position;
  Value value;
};

inline Value::Value(const Value& other) = default;
inline Value::Value(Value&& other) noexcept = default;
inline Value& Value::operator=(const Value& other) = default;
inline Value& Value::operator=(Value&& other) noexcept = default;
inline Value::~Value() = default;

// Key and value; the key's position does not count.
bool operator==(const Member& a, const Member& b);

// "string", "integer", "float", "boolean", "date", "time", "date-time", "array", "table".
std::string_view kind_name(Kind kind);

}  // namespace kivo::tomlio
