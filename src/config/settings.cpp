/*
 * Reads and writes the project and the local settings tables through shared templates, so that
 * both records keep the same keys in the same order. One template builds the reader and another
 * writes the first eleven keys; the thin functions after them add what differs, which is the
 * handling of unknown keys, the cache lifetime and the model policies. The local record keeps
 * "absent" apart from "given but empty" throughout its lists, while the project record does so for
 * its text lists but not for its policies. Two small lookups at the end supply defaults when no
 * settings are loaded.
 */
#include "config/settings.hpp"

#include "models/catalog_fetch.hpp"
#include "tomlio/read.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

// Both records have the same fields under the same keys; only the types of two
// of them and the handling of unknown keys differ.
template <class S>
tomlio::RecordReader<S> settings_reader(std::string name, tomlio::UnknownKeys unknown) {
  // The `field` calls that follow must stay in the order of `k_settings_keys`, since a positional
  // array is matched against them: its first value is `managed_root`, its second `targets`.
  tomlio::RecordReader<S> reader(std::move(name), unknown, tomlio::ArrayForm::ExtraIgnored);
  // Both name folders the sync writes into.
  reader
      .field("managed_root", &S::managed_root,
             [](const tomlio::Value& value, std::optional<std::string>& out) -> tomlio::TomlStatus {
               // Read into a local first, so `out` stays unset when the value is refused.
               std::string text;
               KIVO_TRY_VOID(tomlio::read_path_text(value, text));
               out = std::move(text);
               return {};
             })
      .field("targets", &S::targets,
             [](const tomlio::Value& value, std::optional<std::vector<std::string>>& out) -> tomlio::TomlStatus {
               std::vector<std::string> texts;
               // An empty array passes and leaves `targets` set to an empty list, which is not the
               // same as an absent key.
               KIVO_TRY_VOID(tomlio::read_list(value, texts, tomlio::read_path_text<tomlio::Value>));
               out = std::move(texts);
               return {};
             })
      .field("models_cache_ttl_hours", &S::models_cache_ttl_hours)
      .field("min_kivo_version", &S::min_kivo_version)
      .field("default_harness", &S::default_harness)
      .field("default_model", &S::default_model)
      .field("harness_order", &S::harness_order)
      .field("provider_order", &S::provider_order)
      .field("catalog_providers", &S::catalog_providers)
      .field("agent_emission", &S::agent_emission, deserialize_agent_emission)
      .field("halvoran", &S::halvoran, deserialize_halvoran_settings);
  // The member is a plain vector in `Settings` and an optional one in `LocalSettings`, so the same
  // reader function fits only the first directly. The choice must be made at compile time, as
  // neither branch suits the other type.
  if constexpr (std::is_same_v<S, Settings>) {
    reader.field("model-policies", &S::model_policies, deserialize_model_policy_rules);
  } else {
    reader.field("model-policies", &S::model_policies,
                 [](const tomlio::Value& value, std::optional<std::vector<ModelPolicyRule>>& out) -> tomlio::TomlStatus {
                   std::vector<ModelPolicyRule> rules;
                   KIVO_TRY_VOID(deserialize_model_policy_rules(value, rules));
                   // Assigned even when `rules` is empty: `model-policies = []` in the local table
                   // counts as given.
                   out = std::move(rules);
                   return {};
                 });
  }
  return reader;
}

// Tests presence, not size: an empty list is written as `[]` and reads back as set, while an
// absent one leaves no key.
void insert_list(tomlio::Value& table, std::string_view key, const std::optional<std::vector<std::string>>& list) {
  if (list) {
    table.insert(std::string(key), tomlio::string_array(*list));
  }
}

// Keys 1 to 11 of either record; the two writers differ in `models_cache_ttl_hours`
// and `model-policies`, which they add themselves.
template <class S>
tomlio::Value settings_table(const S& s, const std::optional<std::uint32_t>& ttl) {
  // The inserts below fix the key order of the output. The lifetime comes in as a parameter
  // because one record holds a plain number and the other an optional.
  tomlio::Value table = tomlio::Value::table();
  tomlio::insert_text(table, "managed_root", s.managed_root);
  insert_list(table, "targets", s.targets);
  if (ttl) {
    table.insert("models_cache_ttl_hours", tomlio::Value::integer(*ttl));
  }
  tomlio::insert_text(table, "min_kivo_version", s.min_kivo_version);
  tomlio::insert_text(table, "default_harness", s.default_harness);
  tomlio::insert_text(table, "default_model", s.default_model);
  insert_list(table, "harness_order", s.harness_order);
  insert_list(table, "provider_order", s.provider_order);
  insert_list(table, "catalog_providers", s.catalog_providers);
  if (s.agent_emission) {
    table.insert("agent_emission", serialize_agent_emission(*s.agent_emission));
  }
  if (!s.halvoran.empty()) {
    table.insert("halvoran", serialize_halvoran_settings(s.halvoran));
  }
  return table;
}

// Call this after `settings_table`, so that the policies end up as the last key. On failure the
// table is left as it was, and the error is marked with the key it arose under.
tomlio::TomlStatus insert_rules(tomlio::Value& table, const std::vector<ModelPolicyRule>& rules) {
  tomlio::TomlResult<tomlio::Value> array = serialize_model_policy_rules(rules);
  if (!array) {
    tomlio::TomlError error = std::move(array).error();
    error.within("model-policies");
    return error;
  }
  table.insert("model-policies", std::move(array).value());
  return {};
}

}  // namespace

// Lists every field by hand, so a new field must be added here too. A given but empty list counts
// as set: `targets = []` alone makes this false.
bool LocalSettings::empty() const {
  return !managed_root && !targets && !models_cache_ttl_hours && !min_kivo_version && !default_harness &&
         !default_model && !harness_order && !provider_order && !catalog_providers && !agent_emission &&
         halvoran.empty() && !model_policies;
}

tomlio::TomlResult<Settings> deserialize_settings(const tomlio::Value& value) {
  static const auto reader = settings_reader<Settings>("Settings", tomlio::UnknownKeys::Ignore);
  return reader.read(value);
}

tomlio::TomlResult<LocalSettings> deserialize_local_settings(const tomlio::Value& value) {
  // Unlike the project table, a misspelt key here is an error and not skipped.
  static const auto reader = settings_reader<LocalSettings>("LocalSettings", tomlio::UnknownKeys::Refuse);
  return reader.read(value);
}

tomlio::TomlResult<tomlio::Value> serialize_settings(const Settings& settings) {
  // Wrapping the plain number makes it always present, so a table read without the key is written
  // back with 24.
  tomlio::Value table = settings_table(settings, std::optional<std::uint32_t>(settings.models_cache_ttl_hours));
  if (!settings.model_policies.empty()) {
    KIVO_TRY_VOID(insert_rules(table, settings.model_policies));
  }
  return table;
}

tomlio::TomlResult<tomlio::Value> serialize_local_settings(const LocalSettings& settings) {
  tomlio::Value table = settings_table(settings, settings.models_cache_ttl_hours);
  // Presence decides, not size, so an empty list that was given survives a write and a later read.
  if (settings.model_policies) {
    KIVO_TRY_VOID(insert_rules(table, *settings.model_policies));
  }
  return table;
}

// A list that is set but empty is returned as it is; the defaults stand in only for a missing list
// or null settings.
std::vector<std::string> catalog_providers_or_default(const Settings* settings) {
  if (settings != nullptr && settings->catalog_providers) {
    return *settings->catalog_providers;
  }
  return models::default_catalog_providers();
}

// Only null needs handling, because a `Settings` without the key already carries the default of
// 24.
std::uint32_t models_cache_ttl_hours(const Settings* settings) {
  return settings != nullptr ? settings->models_cache_ttl_hours : k_default_models_cache_ttl_hours;
}

}  // namespace kivo::config
