/*
 * Maps the local manifest's root table to a `LocalConfig` and back. One shared reader ties each
 * top-level key to its field and to the function that reads it, with the overrides read entry by
 * entry through their own reader. The writer builds a new document in a fixed order from the
 * record alone, so nothing of an existing file's layout carries over.
 */
#include "config/local_manifest.hpp"

#include "config/manifest_tables.hpp"
#include "tomlio/read.hpp"
#include "types/path_text.hpp"

namespace kivo::config {
namespace {

tomlio::TomlStatus read_override_path(const tomlio::Value& value, std::string& out) {
  // Read first, then rewritten in place: `..\lib` becomes `../lib`.
  KIVO_TRY_VOID(tomlio::read_value(value, out));
  // As in a dependency's path, a '\' reads as '/'.
  out = types::forward_slashes(out);
  return {};
}

const tomlio::RecordReader<OverrideEntry>& override_reader() {
  // `Need::Required` makes an entry without `path` an error instead of an override with an empty
  // path.
  static const auto reader = tomlio::RecordReader<OverrideEntry>("OverrideEntry", tomlio::UnknownKeys::Ignore,
                                                                 tomlio::ArrayForm::ExtraIgnored)
                                 .field("path", &OverrideEntry::path, read_override_path, tomlio::Need::Required);
  return reader;
}

tomlio::TomlStatus read_overrides(const tomlio::Value& value, types::OrderedMap<OverrideEntry>& out) {
  return tomlio::read_map(value, out, deserialize_override_entry);
}

const tomlio::RecordReader<LocalConfig>& local_config_reader() {
  static const auto reader = tomlio::RecordReader<LocalConfig>("LocalConfig", tomlio::UnknownKeys::Ignore)
                                 .field("overrides", &LocalConfig::overrides, read_overrides)
                                 .field("models", &LocalConfig::models, models::read_alias_table)
                                 .field("agents", &LocalConfig::agents, deserialize_agent_overlays)
                                 .field("skills", &LocalConfig::skills, deserialize_skill_overlays)
                                 .field("settings", &LocalConfig::settings, deserialize_local_settings);
  return reader;
}

}  // namespace

tomlio::TomlResult<OverrideEntry> deserialize_override_entry(const tomlio::Value& value) {
  return override_reader().read(value);
}

tomlio::TomlResult<LocalConfig> deserialize_local_config(const tomlio::Value& root) {
  return local_config_reader().read(root);
}

tomlio::TomlResult<tomlio::Value> serialize_local_config(const LocalConfig& config) {
  tomlio::Value document = tomlio::Value::table();
  tomlio::Value overrides = tomlio::Value::table();
  for (const auto& [name, entry] : config.overrides) {
    tomlio::Value table = tomlio::Value::table();
    table.insert("path", tomlio::Value::string(entry.path));
    overrides.insert(name, std::move(table));
  }
  document.insert("overrides", std::move(overrides));
  // A failure here or in the settings below returns the error alone; the partly built document is
  // discarded with it.
  KIVO_TRY_VOID(insert_alias_and_overlay_tables(document, config.models, config.agents, config.skills));
  // Empty settings leave no `settings` table behind, and reading a document without one gives the
  // same default record.
  if (!config.settings.empty()) {
    KIVO_TRY(tomlio::Value settings, placed_under("settings", serialize_local_settings(config.settings)));
    document.insert("settings", std::move(settings));
  }
  return document;
}

}  // namespace kivo::config
