#include "tomlio/parse.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <tuple>

#include "text/unicode.hpp"

namespace kivo::tomlio {
namespace {

Position position_of(const toml::source_region& region) {
  return Position{static_cast<std::uint32_t>(region.begin.line), static_cast<std::uint32_t>(region.begin.column)};
}

Value convert(const toml::node& node);

Value convert_table(const toml::table& table) {
  struct Entry {
    Position key_position;
    const toml::key* key;
    const toml::node* node;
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
    members.push_back(Member{std::string(entry.key->str()), entry.key_position, convert(*entry.node)});
  }
  return out;
}

Date convert_date(const toml::date& d) { return Date{d.year, d.month, d.day}; }

Time convert_time(const toml::time& t) { return Time{t.hour, t.minute, t.second, t.nanosecond}; }

Value convert(const toml::node& node) {
  Value out;
  switch (node.type()) {
    case toml::node_type::table:
      return convert_table(*node.as_table());
    case toml::node_type::array: {
      std::vector<Value> items;
      items.reserve(node.as_array()->size());
      for (const toml::node& item : *node.as_array()) {
        items.push_back(convert(item));
      }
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

}  // namespace

TomlResult<Value> parse(std::string_view text) {
  try {
    toml::table root = toml::parse(text);
    Value document = convert_table(root);
    document.set_position(Position{1, 1});
    return document;
  } catch (const toml::parse_error& error) {
    TomlError out = TomlError::custom(std::string(error.description()));
    out.position = position_of(error.source());
    return out;
  }
}

TextFile read_utf8_file(const std::filesystem::path& path) {
  TextFile out;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    out.error = std::error_code(errno, std::generic_category());
    return out;
  }
  char buffer[65536];
  errno = 0;
  while (true) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    out.text.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(file.get())) {
        out.error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        out.text.clear();
        return out;
      }
      break;
    }
  }
  if (!text::is_valid_utf8(out.text)) {
    out.text.clear();
    out.error = std::make_error_code(std::errc::illegal_byte_sequence);
  }
  return out;
}

}  // namespace kivo::tomlio
