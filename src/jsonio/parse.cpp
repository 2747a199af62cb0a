#include "jsonio/parse.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "jsonio/sorted_tree.hpp"
#include "text/notation.hpp"
#include "text/unicode.hpp"

namespace kivo::jsonio {
namespace {

// Deeper documents are refused before a tree that deep is built: its
// recursive destruction, not the parse, would exhaust the stack.
constexpr std::size_t k_max_depth = 128;

// Builds a `Value` from the parser's events. Containers under construction
// sit on a stack; a finished value goes into the container on top.
class TreeBuilder {
 public:
  explicit TreeBuilder(RepeatedKeys repeated) : m_repeated(repeated) {}

  bool null() { return add(Value::null()); }
  bool boolean(bool flag) { return add(Value::boolean(flag)); }
  bool number_integer(std::int64_t number) { return add(Value::integer(number)); }
  bool number_unsigned(std::uint64_t number) { return add(Value::unsigned_integer(number)); }
  bool number_float(double number, const std::string& /*as_written*/) { return add(Value::floating(number)); }
  bool string(std::string& text) { return add(Value::string(std::move(text))); }
  // Only the binary formats produce these.
  bool binary(nlohmann::json::binary_t& /*bytes*/) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool key(std::string& name) {
    Frame& top = m_stack.back();
    if (m_repeated == RepeatedKeys::Refused && !top.seen.insert(name).second) {
      return fail(fmt::format("duplicate key `{}`", text::escape_in_line(name)));
    }
    top.key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::json::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...":
    // the tag names the library, not the problem.
    std::string_view text = error.what();
    std::size_t tag_end = text.find("] ");
    if (!text.empty() && text.front() == '[' && tag_end != std::string_view::npos) {
      text.remove_prefix(tag_end + 2);
    }
    return fail(std::string(text));
  }

  std::optional<Value>& root() { return m_root; }
  std::optional<std::string>& error() { return m_error; }

 private:
  struct Frame {
    Value container;
    std::string key;
    std::set<std::string> seen;  // only when repeated keys are refused
  };

  bool fail(std::string message) {
    if (!m_error) {
      m_error = std::move(message);
    }
    return false;
  }

  bool open(Value container) {
    if (m_stack.size() >= k_max_depth) {
      return fail("recursion limit exceeded");
    }
    m_stack.push_back(Frame{std::move(container), {}, {}});
    return true;
  }

  bool close() {
    Value done = std::move(m_stack.back().container);
    m_stack.pop_back();
    return add(std::move(done));
  }

  bool add(Value value) {
    if (m_stack.empty()) {
      m_root = std::move(value);
      return true;
    }
    Frame& top = m_stack.back();
    if (top.container.is_array()) {
      top.container.push_back(std::move(value));
    } else {
      top.container.insert(std::move(top.key), std::move(value));
      top.key.clear();
    }
    return true;
  }

  RepeatedKeys m_repeated;
  std::vector<Frame> m_stack;
  std::optional<Value> m_root;
  std::optional<std::string> m_error;
};

void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string format_number(double number) {
  if (!std::isfinite(number)) {
    return "null";
  }
  std::string text = fmt::format("{}", number);
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";
  }
  return text;
}

class Writer {
 public:
  explicit Writer(Layout layout) : m_layout(layout) {}

  JsonStatus write(const Value& value, std::size_t depth) {
    switch (value.kind()) {
      case Kind::Null:
        m_out += "null";
        return {};
      case Kind::Boolean:
        m_out += value.as_boolean() ? "true" : "false";
        return {};
      case Kind::Integer:
        m_out += value.is_negative() ? fmt::format("{}", *value.to_int64()) : fmt::format("{}", *value.to_uint64());
        return {};
      case Kind::Float:
        m_out += format_number(value.as_float());
        return {};
      case Kind::String:
        return write_string(value.as_string());
      case Kind::Array:
        return write_array(value.items(), depth);
      case Kind::Object:
        return write_object(value.members(), depth);
    }
    return {};
  }

  std::string take() { return std::move(m_out); }

 private:
  JsonStatus write_string(std::string_view text) {
    if (!text::is_valid_utf8(text)) {
      return JsonError::custom("string is not valid UTF-8");
    }
    append_escaped(m_out, text);
    return {};
  }

  void break_line(std::size_t depth) {
    if (m_layout == Layout::Indented) {
      m_out += '\n';
      m_out.append(depth * 2, ' ');
    }
  }

  JsonStatus write_array(const std::vector<Value>& items, std::size_t depth) {
    m_out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      m_out += i == 0 ? "" : ",";
      break_line(depth + 1);
      JsonStatus status = write(items[i], depth + 1);
      if (!status) {
        JsonError error = std::move(status).error();
        error.within_index(i);
        return error;
      }
    }
    if (!items.empty()) {
      break_line(depth);
    }
    m_out += ']';
    return {};
  }

  JsonStatus write_object(const std::vector<Member>& members, std::size_t depth) {
    m_out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      m_out += i == 0 ? "" : ",";
      break_line(depth + 1);
      JsonStatus status = write_string(members[i].key);
      if (status) {
        m_out += m_layout == Layout::Indented ? ": " : ":";
        status = write(members[i].value, depth + 1);
      }
      if (!status) {
        JsonError error = std::move(status).error();
        error.within(members[i].key);
        return error;
      }
    }
    if (!members.empty()) {
      break_line(depth);
    }
    m_out += '}';
    return {};
  }

  Layout m_layout;
  std::string m_out;
};

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

JsonResult<Value> parse(std::string_view text, RepeatedKeys repeated) {
  // The library checks UTF-8 only inside strings, and skips a byte-order
  // mark without a word: neither may pass here.
  if (!text::is_valid_utf8(text)) {
    return JsonError::custom("ill-formed UTF-8 text");
  }
  if (text.starts_with(k_byte_order_mark)) {
    return JsonError::custom("byte-order mark is not allowed at the start of JSON text");
  }
  TreeBuilder builder(repeated);
  bool complete = false;
  try {
    complete = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder);
  } catch (const nlohmann::json::exception& error) {
    return JsonError::custom(error.what());
  }
  if (!complete || !builder.root()) {
    return JsonError::custom(builder.error().value_or("syntax error"));
  }
  return std::move(*builder.root());
}

JsonResult<std::string> write(const Value& value, Layout layout) {
  Writer writer(layout);
  KIVO_TRY_VOID(writer.write(value, 0));
  return writer.take();
}

JsonResult<std::string> write_sorted_compact(const Value& value) {
  try {
    return to_sorted_tree(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return JsonError::custom("string is not valid UTF-8");
  }
}

}  // namespace kivo::jsonio
