/*
 * Turns a value tree into JSON text in one recursive walk that appends to a single string. Strings
 * and object keys go through the same routine, which applies the format's policy for text that is
 * not UTF-8. The first failure stops the walk; on the way out the enclosing containers may add
 * their key or index to the error, and the partial text is dropped. nlohmann is called on just for
 * Grisu2 floats and for ill-formed text that is not refused outright. The public functions share
 * this walk and differ in the format they pass.
 */
#include "jsonio/write.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "text/unicode.hpp"

namespace kivo::jsonio {
namespace {

// Expects valid UTF-8: bytes outside the escape set are copied unchanged, so a broken sequence
// would reach the output.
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
        // The cast matters where `char` is signed: byte 0xC3 is -61 there and would pass for a
        // control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Needs a finite number, since "inf" would come out as "inf.0"; `write_float` sorts those out
// first. fmt prints 1.0 as "1", which would read back as an integer, hence the ".0"; "1e+20"
// already has an exponent and stays as it is.
std::string shortest_float(double number) {
  std::string text = fmt::format("{}", number);
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// "[json.exception.type_error.316] invalid UTF-8 byte ...": the tag names
// the library, not the problem.
std::string_view without_tag(std::string_view text) {
  // The 2 added below skips the bracket and the space; text without such a tag is returned whole.
  std::size_t tag_end = text.find("] ");
  if (!text.empty() && text.front() == '[' && tag_end != std::string_view::npos) {
    text.remove_prefix(tag_end + 2);
  }
  return text;
}

// Serves one document. It refers to the caller's format, which must outlive it.
class Writer {
 public:
  explicit Writer(const Format& format) : m_format(format) {}

  JsonStatus write(const Value& value, std::size_t depth) {
    switch (value.kind()) {
      case Kind::Null:
        m_out += "null";
        return {};
      case Kind::Boolean:
        m_out += value.as_boolean() ? "true" : "false";
        return {};
      case Kind::Integer:
        // Choosing by sign keeps both dereferences valid: -5 has no unsigned form, while 2^63 does
        // not fit a signed one.
        m_out += value.is_negative() ? fmt::format("{}", *value.to_int64()) : fmt::format("{}", *value.to_uint64());
        return {};
      case Kind::Float:
        write_float(value.as_float());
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

  // Moves the text out, so it must be the last call on a writer.
  std::string take() { return std::move(m_out); }

 private:
  void write_float(double number) {
    // Tested before either spelling, because JSON has no token for infinity or NaN.
    if (!std::isfinite(number)) {
      m_out += "null";
    } else if (m_format.floats == Floats::Grisu2) {
      m_out += nlohmann::json(number).dump();
    } else {
      m_out += shortest_float(number);
    }
  }

  JsonStatus write_string(std::string_view text) {
    if (text::is_valid_utf8(text)) {
      append_escaped(m_out, text);
      return {};
    }
    if (m_format.bad_text == BadText::Refused) {
      return JsonError::custom("string is not valid UTF-8");
    }
    // The library's own handling, byte for byte: which bytes one U+FFFD
    // stands for, and the text of the refusal.
    using Handler = nlohmann::json::error_handler_t;
    // `Refused` has already returned above, so strict here means `RefusedNamingByte`.
    Handler handler = m_format.bad_text == BadText::Replaced ? Handler::replace : Handler::strict;
    try {
      // -1 asks for no line breaks and false leaves non-ASCII characters unescaped, as
      // `append_escaped` does. A throw comes before the append, so a refused string adds nothing
      // to `m_out`.
      m_out += nlohmann::json(std::string(text)).dump(-1, ' ', false, handler);
    } catch (const nlohmann::json::exception& failure) {
      return JsonError::custom(std::string(without_tag(failure.what())));
    }
    return {};
  }

  // The error of a value inside a container, with its place when the
  // format names places.
  JsonError placed(JsonStatus status, const std::string* key, std::size_t index) const {
    // The status must be a failed one. Containers add their step from the inside out: for a bad
    // string at index 1 of the array under "a", the array adds 1 first, then the object adds "a".
    JsonError error = std::move(status).error();
    if (m_format.bad_text == BadText::Refused) {
      if (key != nullptr) {
        error.within(*key);
      } else {
        error.within_index(index);
      }
    }
    return error;
  }

  void break_line(std::size_t depth) {
    if (m_format.layout == Layout::Indented) {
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
        return placed(std::move(status), nullptr, i);
      }
    }
    if (!items.empty()) {
      break_line(depth);
    }
    m_out += ']';
    return {};
  }

  // The members in the order the format writes them.
  std::vector<const Member*> ordered(const std::vector<Member>& members) const {
    // Pointers spare copying whole subtrees; they hold as long as `members` is not changed.
    std::vector<const Member*> out;
    out.reserve(members.size());
    for (const Member& member : members) {
      out.push_back(&member);
    }
    if (m_format.keys == Keys::Sorted) {
      // Held a=1, b=2, a=3 sorts to a=1, a=3, b=2, equal keys staying in held order. Reversed,
      // that is b=2, a=3, a=1; `unique` keeps the first of a run, so a=1 goes, and the second
      // reversal gives a=3, b=2.
      std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
      // Of a run of one key the last member stays.
      auto repeated = [](const Member* a, const Member* b) { return a->key == b->key; };
      std::reverse(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end(), repeated), out.end());
      std::reverse(out.begin(), out.end());
    }
    return out;
  }

  JsonStatus write_object(const std::vector<Member>& members, std::size_t depth) {
    m_out += '{';
    std::vector<const Member*> list = ordered(members);
    for (std::size_t i = 0; i < list.size(); ++i) {
      m_out += i == 0 ? "" : ",";
      break_line(depth + 1);
      JsonStatus status = write_string(list[i]->key);
      if (status) {
        m_out += m_format.layout == Layout::Indented ? ": " : ":";
        status = write(list[i]->value, depth + 1);
      }
      // Covers a refused key as well as a refused value, so a bad key is placed under itself.
      if (!status) {
        return placed(std::move(status), &list[i]->key, i);
      }
    }
    if (!list.empty()) {
      break_line(depth);
    }
    m_out += '}';
    return {};
  }

  const Format& m_format;
  std::string m_out;
};

}  // namespace

JsonResult<std::string> write(const Value& value, const Format& format) {
  Writer writer(format);
  KIVO_TRY_VOID(writer.write(value, 0));
  return writer.take();
}

// The temporary format lives until the call returns, which is as long as the writer refers to it.
JsonResult<std::string> write(const Value& value, Layout layout) { return write(value, Format{.layout = layout}); }

JsonResult<std::string> write_sorted_compact(const Value& value) {
  return write(value, Format{.keys = Keys::Sorted, .floats = Floats::Grisu2});
}

}  // namespace kivo::jsonio
