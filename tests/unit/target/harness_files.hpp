/*
 * Turns short literals into the adapters, JSON trees and config entries that tests build and
 * compare. A failed lookup or parse throws std::runtime_error naming the text, so a mistyped
 * literal stops the test at its source instead of surfacing later as an odd mismatch. One guard
 * class installs a callback for the length of a scope.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/parse.hpp"
#include "target/config_entry.hpp"
#include "target/json_config.hpp"
#include "target/json_document.hpp"
#include "target/registry.hpp"

// Helpers shared by the harness configuration file tests.
namespace kivo::target::harness_files {

inline const HarnessAdapter& adapter_of(std::string_view target) {
  const HarnessAdapter* adapter = find_adapter(all_adapters(), target);
  if (adapter == nullptr) {
    throw std::runtime_error("no adapter for " + std::string(target));
  }
  return *adapter;
}

inline jsonio::Value json_value(std::string_view text) {
  auto parsed = jsonio::parse(text);
  if (!parsed) {
    throw std::runtime_error("bad JSON in test: " + std::string(text));
  }
  return *parsed;
}

inline JsonDocument json_doc(std::string_view text) {
  Result<JsonDocument> parsed = parse_json_config(text, "test.json");
  if (!parsed) {
    throw std::runtime_error("bad JSON in test: " + std::string(text));
  }
  return *parsed;
}

// The member `key` of an object, null when absent.
inline const JsonDocument& member(const JsonDocument& document, std::string_view key) {
  // The static gives the absent case something to refer to after the call returns. A member that
  // is found lives inside `document`, so that reference is good only as long as the document is.
  static const JsonDocument k_none;
  const JsonDocument* found = document.is_object() ? document.find(key) : nullptr;
  return found != nullptr ? *found : k_none;
}

// Tells an absent key from a key that holds null, which `member` answers alike.
inline bool has_member(const JsonDocument& document, std::string_view key) {
  return document.is_object() && document.find(key) != nullptr;
}

inline ConfigEntry mcp_entry(std::string name, std::string command, std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
  ConfigEntry::Mcp server{std::move(name), std::move(command), std::move(args), {}};
  for (auto& [key, var] : env) {
    // When `env` repeats a key, the later pair wins.
    server.env.insert_or_assign(key, EnvRef{EnvRef::Env{var}});
  }
  return ConfigEntry{std::move(server)};
}

inline ConfigEntry hook_entry(std::string hook, std::string event, std::vector<std::string_view> entries) {
  ConfigEntry::Hook out{std::move(hook), std::move(event), {}};
  for (std::string_view text : entries) {
    out.entries.push_back(json_value(text));
  }
  return ConfigEntry{std::move(out)};
}

// The recorded text of a hook entry, as the lock keeps it.
inline std::string recorded(const ConfigEntry& entry) { return entry_record(entry).value(); }

// Sets the seam for one test and clears it when dropped.
class BeforeReplace {
 public:
  explicit BeforeReplace(std::function<void(const std::filesystem::path&)> hook) {
    testing::set_before_replace(std::move(hook));
  }
  // Sets no callback rather than the earlier one, so an outer guard is not restored when an inner
  // one ends.
  ~BeforeReplace() { testing::set_before_replace(nullptr); }
  // A copy would clear the callback on its own destruction while the first guard was still in
  // scope.
  BeforeReplace(const BeforeReplace&) = delete;
  BeforeReplace& operator=(const BeforeReplace&) = delete;
};

}  // namespace kivo::target::harness_files
