#include "tomlio/parse.hpp"

#include <toml++/toml.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "tomlio/parse_paths.hpp"

// The parser bounds dotted keys and table headers by the same limit.
static_assert(TOML_MAX_DOTTED_KEYS_DEPTH == kivo::tomlio::k_max_depth);

namespace kivo::tomlio {
namespace {

Position position_of(const toml::source_region& region) {
  return Position{static_cast<std::uint32_t>(region.begin.line), static_cast<std::uint32_t>(region.begin.column)};
}

Date convert_date(const toml::date& d) { return Date{d.year, d.month, d.day}; }

Time convert_time(const toml::time& t) { return Time{t.hour, t.minute, t.second, t.nanosecond}; }

// The library's tree in the program's model. The first table or array
// nested deeper than `k_max_depth` stops the conversion: every later walk
// over the tree (the writer, comparisons, other converters) recurses. What
// is converted leaves the library's tree as it goes, so that a large
// document (the lock of a large project) is never held twice whole.
class Converter {
 public:
  std::optional<TomlError>& error() { return m_error; }

  Value table(toml::table& table, std::size_t depth) {
    struct Entry {
      Position key_position;
      const toml::key* key;
      toml::node* node;
    };
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (auto&& [key, node] : table) {
      entries.push_back(Entry{position_of(key.source()), &key, &node});
    }
    // toml++ keeps keys sorted; the program needs them in the order the file
    // names them. Keys without a position (none, in parsed text) go last.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      auto rank = [](const Position& p) { return std::make_tuple(!p.known(), p.line, p.column); };
      return rank(a.key_position) < rank(b.key_position);
    });
    Value out = table.is_inline() ? Value::inline_table() : Value::table();
    out.set_position(position_of(table.source()));
    std::vector<Member>& members = out.members();
    members.reserve(entries.size());
    for (const Entry& entry : entries) {
      members.push_back(Member{std::string(entry.key->str()), entry.key_position, value(*entry.node, depth + 1)});
      table.erase(members.back().key);
      if (m_error) {
        break;
      }
    }
    return out;
  }

  Value value(toml::node& node, std::size_t depth) {
    if ((node.is_table() || node.is_array()) && depth > k_max_depth) {
      m_error = TomlError::custom(fmt::format("nesting deeper than {} levels", k_max_depth));
      m_error->position = position_of(node.source());
      return Value();
    }
    Value out;
    switch (node.type()) {
      case toml::node_type::table:
        return table(*node.as_table(), depth);
      case toml::node_type::array: {
        std::vector<Value> items;
        items.reserve(node.as_array()->size());
        for (toml::node& item : *node.as_array()) {
          items.push_back(value(item, depth + 1));
          if (m_error) {
            break;
          }
        }
        node.as_array()->clear();
        out = Value::array(std::move(items));
        break;
      }
      case toml::node_type::string:
        out = Value::string(std::string(node.as_string()->get()));
        break;
      case toml::node_type::integer:
        out = Value::integer(node.as_integer()->get());
        break;
      case toml::node_type::floating_point:
        out = Value::floating(node.as_floating_point()->get());
        break;
      case toml::node_type::boolean:
        out = Value::boolean(node.as_boolean()->get());
        break;
      case toml::node_type::date:
        out = Value::date(convert_date(node.as_date()->get()));
        break;
      case toml::node_type::time:
        out = Value::time(convert_time(node.as_time()->get()));
        break;
      case toml::node_type::date_time: {
        const toml::date_time& dt = node.as_date_time()->get();
        DateTime value{convert_date(dt.date), convert_time(dt.time), std::nullopt};
        if (dt.offset) {
          value.offset_minutes = dt.offset->minutes;
        }
        out = Value::date_time(value);
        break;
      }
      case toml::node_type::none:
        break;
    }
    out.set_position(position_of(node.source()));
    return out;
  }

 private:
  std::optional<TomlError> m_error;
};

}  // namespace

namespace detail {

TomlResult<Value> parse_library(std::string_view text) {
  try {
    toml::table root = toml::parse(text);
    Converter converter;
    Value document = converter.table(root, 0);
    if (converter.error()) {
      return std::move(*converter.error());
    }
    document.set_position(Position{1, 1});
    return document;
  } catch (const toml::parse_error& error) {
    TomlError out = TomlError::custom(std::string(error.description()));
    out.position = position_of(error.source());
    return out;
  }
}

}  // namespace detail

TomlResult<Value> parse(std::string_view text) {
  if (std::optional<Value> document = detail::parse_plain(text)) {
    return std::move(*document);
  }
  return detail::parse_library(text);
}

}  // namespace kivo::tomlio
