#include "jsonio/parse.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <utility>
#include <vector>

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
  TreeBuilder(RepeatedKeys repeated, bool library_errors) : m_repeated(repeated), m_library_errors(library_errors) {}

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
    if (!m_library_errors && !text.empty() && text.front() == '[' && tag_end != std::string_view::npos) {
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
  bool m_library_errors;
  std::vector<Frame> m_stack;
  std::optional<Value> m_root;
  std::optional<std::string> m_error;
};

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

JsonResult<Value> build_tree(std::string_view text, RepeatedKeys repeated, bool library_errors) {
  TreeBuilder builder(repeated, library_errors);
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
  return build_tree(text, repeated, false);
}

JsonResult<Value> parse_foreign(std::string_view text) { return build_tree(text, RepeatedKeys::Kept, true); }

}  // namespace kivo::jsonio
