#include "target/json_document.hpp"

#include <fmt/format.h>

#include "jsonio/parse.hpp"
#include "jsonio/sorted_tree.hpp"
#include "platform/fs/file.hpp"

namespace kivo::target {
namespace {

bool integers_equal(const JsonDocument& a, const JsonDocument& b) {
  bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
  bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
  if (a_negative != b_negative) {
    return false;
  }
  if (a_negative) {
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

}  // namespace

bool json_equal(const JsonDocument& a, const JsonDocument& b) {
  // The library counts an unsigned integer as an integer too.
  if (a.is_number_integer() || b.is_number_integer()) {
    return a.is_number_integer() && b.is_number_integer() && integers_equal(a, b);
  }
  if (a.type() != b.type()) {
    return false;
  }
  switch (a.type()) {
    case JsonDocument::value_t::null:
      return true;
    case JsonDocument::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case JsonDocument::value_t::number_float:
      return a.get<double>() == b.get<double>();
    case JsonDocument::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case JsonDocument::value_t::array: {
      if (a.size() != b.size()) {
        return false;
      }
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) {
          return false;
        }
      }
      return true;
    }
    case JsonDocument::value_t::object: {
      if (a.size() != b.size()) {
        return false;
      }
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) {
          return false;
        }
      }
      return true;
    }
    default:
      // Binary values and the discarded marker never come from JSON text.
      return false;
  }
}

Result<JsonDocument> parse_json_config(std::string_view text, const std::filesystem::path& path) {
  // The document is written back with one member per key: of a repeated
  // key all but one would be lost without a word.
  jsonio::JsonResult<jsonio::Value> value = jsonio::parse(text, jsonio::RepeatedKeys::Refused);
  if (!value) {
    return error::invalid_config(fmt::format("{} is not valid JSON: {}", path.string(), value.error().text()));
  }
  return jsonio::to_sorted_tree(*value);
}

Result<JsonDocument> read_json_config(const std::filesystem::path& path) {
  KIVO_TRY(std::string text, platform::fs::read_capped_file(path));
  return parse_json_config(text, path);
}

Result<std::string> serialize_config(const JsonDocument& document, const std::filesystem::path& path) {
  try {
    return document.dump(2, ' ', false, JsonDocument::error_handler_t::strict);
  } catch (const JsonDocument::exception& failure) {
    std::string_view what = failure.what();
    // "[json.exception.type_error.316] ...": the tag names the library.
    std::size_t tag_end = what.find("] ");
    if (!what.empty() && what.front() == '[' && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return serialize_error(path, what);
  }
}

AppError serialize_error(const std::filesystem::path& path, std::string_view what) {
  return error::invalid_config(fmt::format("failed to serialize {}: {}", path.string(), what));
}

AppError not_a_json_object(const std::filesystem::path& path) {
  return error::invalid_config(fmt::format("{} is not a JSON object", path.string()));
}

AppError member_not_an_object(const std::filesystem::path& path, std::string_view member) {
  return error::invalid_config(fmt::format("{}: {} is not an object", path.string(), member));
}

Result<bool> append_hook_entries(JsonDocument& hooks, std::string_view event, const std::vector<jsonio::Value>& entries,
                                 const std::filesystem::path& path) {
  if (entries.empty()) {
    return false;
  }
  std::string key(event);
  auto found = hooks.find(key);
  if (found == hooks.end()) {
    found = hooks.emplace(key, JsonDocument::array()).first;
  } else if (!found->is_array()) {
    return error::invalid_config(fmt::format("{}: hooks.{} is not an array", path.string(), event));
  }
  // An entry the file already holds is not added again: a sync stopped
  // after writing this file but before recording its entries in the lock
  // left them there. Each held entry answers for one new one.
  std::vector<bool> answered(found->size(), false);
  bool changed = false;
  for (const jsonio::Value& entry : entries) {
    JsonDocument tree = jsonio::to_sorted_tree(entry);
    bool held = false;
    for (std::size_t i = 0; i < answered.size() && !held; ++i) {
      if (!answered[i] && json_equal((*found)[i], tree)) {
        answered[i] = true;
        held = true;
      }
    }
    if (!held) {
      found->push_back(std::move(tree));
      changed = true;
    }
  }
  return changed;
}

HookEntryRemoval remove_hook_entries(JsonDocument& hooks, std::string_view event,
                                     const std::vector<JsonDocument>& expected) {
  HookEntryRemoval outcome;
  auto member = hooks.find(std::string(event));
  if (member == hooks.end() || !member->is_array()) {
    outcome.not_found = expected.size();
    return outcome;
  }
  for (const JsonDocument& wanted : expected) {
    auto begin = member->begin();
    auto hit = std::find_if(begin, member->end(), [&](const JsonDocument& item) { return json_equal(item, wanted); });
    if (hit == member->end()) {
      ++outcome.not_found;
      continue;
    }
    member->erase(hit);
    outcome.removed = true;
  }
  if (outcome.removed && member->empty()) {
    hooks.erase(member);
  }
  return outcome;
}

void remove_mcp_servers(JsonDocument& servers, const std::set<std::string>& keys) {
  constexpr std::string_view k_mcp_prefix = "mcp:";
  for (const std::string& key : keys) {
    if (key.starts_with(k_mcp_prefix)) {
      servers.erase(key.substr(k_mcp_prefix.size()));
    }
  }
}

}  // namespace kivo::target
