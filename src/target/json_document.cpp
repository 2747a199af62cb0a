/*
 * Turns configuration text into a JSON tree and back, and edits the hook arrays and server members
 * inside such a tree. Text comes in through `parse_json_config`, a caller changes the tree in
 * place with the append and remove functions, and `serialize_config` gives the text to write.
 * Nothing here keeps state or writes a file, and every error built here names the path it was
 * given.
 */
#include "target/json_document.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "platform/fs/file.hpp"

namespace kivo::target {

// Both sides are sorted on each call, so key order cannot matter at any level: {"a": 1, "b": 2}
// equals {"b": 2, "a": 1}.
bool json_equal(const JsonDocument& a, const JsonDocument& b) { return jsonio::sorted(a) == jsonio::sorted(b); }

Result<JsonDocument> parse_json_config(std::string_view text, const std::filesystem::path& path) {
  // The document is written back with one member per key: of a repeated
  // key all but one would be lost without a word.
  jsonio::JsonResult<jsonio::Value> value = jsonio::parse(text, jsonio::RepeatedKeys::Refused);
  if (!value) {
    return error::invalid_config(fmt::format("{} is not valid JSON: {}", path.string(), value.error().text()));
  }
  return jsonio::sorted(std::move(value).value());
}

Result<JsonDocument> read_json_config(const std::filesystem::path& path) {
  KIVO_TRY(std::string text, platform::fs::read_capped_file(path));
  return parse_json_config(text, path);
}

Result<std::string> serialize_config(const JsonDocument& document, const std::filesystem::path& path) {
  jsonio::JsonResult<std::string> text =
      jsonio::write(document, jsonio::Format{jsonio::Layout::Indented, jsonio::Keys::Sorted, jsonio::Floats::Grisu2,
                                             jsonio::BadText::RefusedNamingByte});
  if (!text) {
    return serialize_error(path, text.error().text());
  }
  return std::move(text).value();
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
  // Leaves before the event's member is created, so an event without entries never puts an empty
  // array into the file.
  if (entries.empty()) {
    return false;
  }
  // `found` points into `hooks` and stays usable through the loop below, which grows this one
  // array and adds no further member to `hooks`.
  JsonDocument* found = hooks.find(event);
  if (found == nullptr) {
    found = &hooks.insert(std::string(event), JsonDocument::array());
  } else if (!found->is_array()) {
    return error::invalid_config(fmt::format("{}: hooks.{} is not an array", path.string(), event));
  }
  // An entry the file already holds is not added again: a sync stopped
  // after writing this file but before recording its entries in the lock
  // left them there. Each held entry answers for one new one.
  std::vector<bool> answered(found->items().size(), false);
  bool changed = false;
  for (const jsonio::Value& entry : entries) {
    JsonDocument tree = jsonio::sorted(entry);
    bool held = false;
    // The bound is the array's length before the loop, so entries appended by this call never
    // answer for a later one. With [A] in the file and A, A to add, the first A is answered by the
    // held element, the second finds it taken and is appended, giving [A, A].
    for (std::size_t i = 0; i < answered.size() && !held; ++i) {
      if (!answered[i] && json_equal(found->items()[i], tree)) {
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
  JsonDocument* member = hooks.find(event);
  if (member == nullptr || !member->is_array()) {
    outcome.not_found = expected.size();
    return outcome;
  }
  std::vector<JsonDocument>& items = member->items();
  for (const JsonDocument& wanted : expected) {
    // A hit is erased at once and so cannot serve twice: for [A, B] and expected A, A, the first A
    // goes, the second counts as not found, and [B] remains.
    auto hit = std::find_if(items.begin(), items.end(), [&](const JsonDocument& item) { return json_equal(item, wanted); });
    if (hit == items.end()) {
      ++outcome.not_found;
      continue;
    }
    items.erase(hit);
    outcome.removed = true;
  }
  // An array that was empty before the call stays, since nothing was removed from it. The erase
  // ends the life of what `items` refers to, so it has to come last.
  if (outcome.removed && items.empty()) {
    hooks.erase(event);
  }
  return outcome;
}

void remove_mcp_servers(JsonDocument& servers, const std::set<std::string>& keys) {
  constexpr std::string_view k_mcp_prefix = "mcp:";
  for (const std::string& key : keys) {
    if (key.starts_with(k_mcp_prefix)) {
      servers.erase(std::string_view(key).substr(k_mcp_prefix.size()));
    }
  }
}

}  // namespace kivo::target
