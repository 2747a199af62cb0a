/*
 * Translates between the root table of `kivo.toml` and `Config`, and between a package table and
 * `PackageInfo`. Reading is driven by two declarative readers that tie a key to a member and, for
 * a nested table, to the function that reads it; writing is done by hand, one insert after
 * another. The two directions share no list of keys, so a new field has to be added to both. A
 * nested failure travels up as the `TomlResult` error, and no partial record or document comes
 * with it.
 */
#include "config/project_manifest.hpp"

#include "config/manifest_tables.hpp"
#include "tomlio/read.hpp"

namespace kivo::config {
namespace {

// The order of the `field` calls is also the positional order: the array `["demo", "1.0"]` sets
// `name` and `version` and leaves the three optional texts unset. Reordering the calls would
// change what such arrays mean.
const tomlio::RecordReader<PackageInfo>& package_reader() {
  static const auto reader =
      tomlio::RecordReader<PackageInfo>("PackageInfo", tomlio::UnknownKeys::Ignore, tomlio::ArrayForm::ExtraIgnored)
          .field("name", &PackageInfo::name, tomlio::Need::Required)
          .field("version", &PackageInfo::version, tomlio::Need::Required)
          .field("description", &PackageInfo::description)
          .field("requires-kivo", &PackageInfo::requires_kivo)
          .field("requires-halvoran", &PackageInfo::requires_halvoran);
  return reader;
}

const tomlio::RecordReader<Config>& config_reader() {
  static const auto reader = tomlio::RecordReader<Config>("Config", tomlio::UnknownKeys::Ignore)
                                 .field("package", &Config::package, deserialize_package_info)
                                 .field("dependencies", &Config::dependencies, deserialize_dependency_table)
                                 .field("local-dependencies", &Config::local_dependencies,
                                        deserialize_dependency_table)
                                 .field("settings", &Config::settings, deserialize_settings)
                                 .field("models", &Config::models, models::read_alias_table)
                                 .field("agents", &Config::agents, deserialize_agent_overlays)
                                 .field("skills", &Config::skills, deserialize_skill_overlays);
  return reader;
}

}  // namespace

tomlio::TomlResult<PackageInfo> deserialize_package_info(const tomlio::Value& value) {
  return package_reader().read(value);
}

tomlio::Value serialize_package_info(const PackageInfo& package) {
  tomlio::Value table = tomlio::Value::table();
  table.insert("name", tomlio::Value::string(package.name));
  table.insert("version", tomlio::Value::string(package.version));
  if (package.description) {
    table.insert("description", tomlio::Value::string(*package.description));
  }
  if (package.requires_kivo) {
    table.insert("requires-kivo", tomlio::Value::string(*package.requires_kivo));
  }
  if (package.requires_halvoran) {
    table.insert("requires-halvoran", tomlio::Value::string(*package.requires_halvoran));
  }
  return table;
}

tomlio::TomlResult<Config> deserialize_config(const tomlio::Value& root) { return config_reader().read(root); }

tomlio::TomlResult<tomlio::Value> serialize_config(const Config& config) {
  tomlio::Value document = tomlio::Value::table();
  if (config.package) {
    document.insert("package", serialize_package_info(*config.package));
  }
  // Written even when empty, unlike the table after it. A default `Config` thus becomes an empty
  // `dependencies` table and a `settings` table holding only `models_cache_ttl_hours = 24`.
  document.insert("dependencies", serialize_dependency_table(config.dependencies));
  if (!config.local_dependencies.empty()) {
    document.insert("local-dependencies", serialize_dependency_table(config.local_dependencies));
  }
  // The settings writer knows only the keys inside its own table, so the outer key is supplied
  // here for its errors.
  KIVO_TRY(tomlio::Value settings, placed_under("settings", serialize_settings(config.settings)));
  document.insert("settings", std::move(settings));
  KIVO_TRY_VOID(insert_alias_and_overlay_tables(document, config.models, config.agents, config.skills));
  return document;
}

}  // namespace kivo::config
