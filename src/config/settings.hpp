#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/halvoran.hpp"
#include "config/model_policy.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

namespace kivo::config {

inline constexpr std::uint32_t k_default_models_cache_ttl_hours = 24;

// The twelve keys of both `settings` tables, in their one fixed order: the
// fields of both records, the order both writers emit, the positional form
// and the unknown-key error of `LocalSettings`.
inline constexpr std::array<std::string_view, 12> k_settings_keys = {
    "managed_root",      "targets",           "models_cache_ttl_hours", "min_kivo_version",
    "default_harness",   "default_model",     "harness_order",          "provider_order",
    "catalog_providers", "agent_emission",    "halvoran",               "model-policies"};

// The `settings` table of `kivo.toml`. Texts and lists are kept exactly as
// read; the code that uses a key checks it. A list that was given is set, even
// when empty.
struct Settings {
  std::optional<std::string> managed_root;
  std::optional<std::vector<std::string>> targets;
  std::uint32_t models_cache_ttl_hours = k_default_models_cache_ttl_hours;
  std::optional<std::string> min_kivo_version;
  std::optional<std::string> default_harness;
  std::optional<std::string> default_model;
  std::optional<std::vector<std::string>> harness_order;
  std::optional<std::vector<std::string>> provider_order;
  std::optional<std::vector<std::string>> catalog_providers;
  std::optional<AgentEmission> agent_emission;
  HalvoranSettings halvoran;
  // Absent and empty are the same here.
  std::vector<ModelPolicyRule> model_policies;

  bool operator==(const Settings&) const = default;
};

// The `settings` table of `kivo.local.toml`: the same keys, every one of them
// optional, so that a given key replaces the project's value and an absent one
// leaves it.
struct LocalSettings {
  std::optional<std::string> managed_root;
  std::optional<std::vector<std::string>> targets;
  std::optional<std::uint32_t> models_cache_ttl_hours;
  std::optional<std::string> min_kivo_version;
  std::optional<std::string> default_harness;
  std::optional<std::string> default_model;
  std::optional<std::vector<std::string>> harness_order;
  std::optional<std::vector<std::string>> provider_order;
  std::optional<std::vector<std::string>> catalog_providers;
  std::optional<AgentEmission> agent_emission;
  HalvoranSettings halvoran;
  // Set when given, even as an empty list.
  std::optional<std::vector<ModelPolicyRule>> model_policies;

  // None of the twelve keys is set (`halvoran` counts when a sub-table is set).
  bool empty() const;
  bool operator==(const LocalSettings&) const = default;
};

// Readers of the `settings` value: a table (unknown keys skipped for
// `Settings`, refused for `LocalSettings`) or a positional array of up to
// twelve values; anything else is an invalid type naming "struct Settings" or
// "struct LocalSettings". Absent keys take their defaults.
tomlio::TomlResult<Settings> deserialize_settings(const tomlio::Value& value);
tomlio::TomlResult<LocalSettings> deserialize_local_settings(const tomlio::Value& value);

// Writers, keys in the fixed order. `Settings`: `models_cache_ttl_hours`
// always, `model-policies` only when non-empty, `halvoran` only when a
// sub-table is set, everything else when set. `LocalSettings`: every key when
// set, `model-policies` even when empty. They fail only on a rule whose
// override TOML cannot hold.
tomlio::TomlResult<tomlio::Value> serialize_settings(const Settings& settings);
tomlio::TomlResult<tomlio::Value> serialize_local_settings(const LocalSettings& settings);

// The provider list for the models catalog: a copy of `catalog_providers`
// when `settings` (the merged settings of a loaded project, or null when none
// was loaded) sets it, else anthropic, openai, google, meta, deepseek, xai,
// openrouter.
std::vector<std::string> catalog_providers_or_default(const Settings* settings);

// The models cache lifetime in hours: the settings' value, or 24 without settings.
std::uint32_t models_cache_ttl_hours(const Settings* settings);

}  // namespace kivo::config
