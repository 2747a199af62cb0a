/*
 * Loads and saves the two manifests. A load goes from file text to a parsed document, past the
 * check for a removed table, and then to a typed record; a missing project manifest is an error
 * while a missing local one reads as empty. Saving serializes first, and the project manifest is
 * also read back and compared before the disk is touched. Both saves then share one replacement
 * step, which warns about what the old text loses and returns its bytes, the state
 * `restore_manifest` needs to undo the save.
 */
#include "config/manifest_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "text/notation.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/read.hpp"
#include "tomlio/syntax.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

AppError config_error(ConfigError error) { return AppError::Config{std::move(error)}; }

// ---- reading -------------------------------------------------------------

std::string legacy_rule_line(std::string_view key, std::string_view rule, const std::string& element) {
  // Splits at every '/' and keeps empty pieces: `a` gives one part, `a/b` two and `a//b` three.
  // For the last piece `slash` is npos, and the resulting oversized length makes `substr` take the
  // rest of the text.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = element.find('/', start);
    parts.push_back(std::string_view(element).substr(start, slash - start));
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  std::string harness = "*";
  std::string provider;
  std::string model = element;
  // Two non-empty parts are taken as provider and model: `acme/fast` under `include` suggests a
  // `show` rule with provider `acme` and model `fast` for harness `*`. With `*` or nothing before
  // the slash, or nothing after it, the whole text stays the model and no provider is named.
  if (parts.size() == 2 && !parts[0].empty() && parts[0] != "*" && !parts[1].empty()) {
    provider = " provider=" + tomlio::format_string(parts[0]);
    model = std::string(parts[1]);
  } else if (parts.size() >= 3) {
    // Only OpenCode names models as provider/vendor/model.
    harness = "opencode";
  }
  return fmt::format("  {} = {} → [[{}]] harness={}{} model={}", key, tomlio::format_string(element), rule,
                     tomlio::format_string(harness), provider, tomlio::format_string(model));
}

// The curated-file rules that would replace a removed visibility table; the
// user writes them: nothing is migrated automatically.
std::string legacy_visibility_migration(const tomlio::Value& legacy) {
  // Lists of another shape and elements that are not strings are passed over without an error,
  // since the text is only advice inside a refusal that is returned in any case. The lines come in
  // the order include, exclude, providers, whatever the order in the file.
  std::vector<std::string> lines;
  if (legacy.is_table()) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 2> k_lists = {
        {{"include", "show"}, {"exclude", "hide"}}};
    for (const auto& [key, rule] : k_lists) {
      const tomlio::Value* list = legacy.find(key);
      if (list == nullptr || !list->is_array()) {
        continue;
      }
      for (const tomlio::Value& element : list->items()) {
        if (element.is_string()) {
          lines.push_back(legacy_rule_line(key, rule, element.as_string()));
        }
      }
    }
    if (const tomlio::Value* providers = legacy.find("providers"); providers != nullptr && providers->is_array()) {
      for (const tomlio::Value& element : providers->items()) {
        if (element.is_string()) {
          std::string quoted = tomlio::format_string(element.as_string());
          lines.push_back(
              fmt::format("  providers = {} → [[show]] harness=\"*\" provider={} model=\"*\"", quoted, quoted));
        }
      }
    }
  }
  // An empty table, or one without usable strings, yields no lines; the general hint keeps the
  // refusal from ending in nothing.
  if (lines.empty()) {
    return "  Translate include to [[show]], exclude to [[hide]], and providers to [[show]].";
  }
  std::string text = std::move(lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    text += '\n';
    text += lines[i];
  }
  return text;
}

Result<void> refuse_legacy_visibility(const std::filesystem::path& path, const tomlio::Value& document) {
  const tomlio::Value* settings = document.find("settings");
  if (settings == nullptr || !settings->is_table()) {
    return {};
  }
  // The presence of the key is enough to refuse the file, even with an empty table as its value. A
  // `settings` that is absent or not a table is let through here and left to the record's reader.
  const tomlio::Value* legacy = settings->find("model_visibility");
  if (legacy == nullptr) {
    return {};
  }
  return error::invalid_config(fmt::format(
      "{}: [settings.model_visibility] was removed. Move these display rules to kivo.curated.toml (or "
      "kivo.curated.local.toml for local overrides); review harness×model semantics before applying. Kivo will not "
      "write the new file:\n{}",
      path.string(), legacy_visibility_migration(*legacy)));
}

// The parsed document of one manifest, or none when the file is missing.
Result<std::optional<tomlio::Value>> read_manifest_document(const std::filesystem::path& path) {
  Result<std::string> text = platform::fs::read_document(path, k_max_manifest_bytes);
  // A missing file is a normal answer, and each caller decides what it means. A plain system error
  // is wrapped as `ConfigError::Io`; any other failure is passed on unchanged.
  if (!text) {
    if (platform::fs::is_missing_file(text.error())) {
      return std::optional<tomlio::Value>();
    }
    if (const std::error_code* os = platform::fs::plain_system_error(text.error())) {
      return config_error(ConfigError::Io{*os});
    }
    return std::move(text).error();
  }
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(*text);
  if (!document) {
    return config_error(ConfigError::Parse{document.error().text()});
  }
  // Runs on the raw document before any record reader sees it, so the user gets the migration text
  // and not a reader's complaint about the old key.
  KIVO_TRY_VOID(refuse_legacy_visibility(path, *document));
  return std::optional<tomlio::Value>(std::move(document).value());
}

template <class R, class Read>
Result<R> deserialized(const tomlio::Value& document, Read read) {
  // A reader's refusal takes the same `ConfigError::Parse` form as a syntax error, so callers
  // handle one kind for both.
  tomlio::TomlResult<R> record = read(document);
  if (!record) {
    return config_error(ConfigError::Parse{record.error().text()});
  }
  return std::move(record).value();
}

// A scheme-less dotted host with a path is an https URL; shorthands
// (owner/repo), scp addresses and URLs with a scheme stay as written.
void normalize_url(std::string& url) {
  bool bare_host_path = url.find("://") == std::string::npos && !url.starts_with("git@") &&
                        url.find('/') != std::string::npos && url.find('.') != std::string::npos;
  if (bare_host_path) {
    url.insert(0, "https://");
  }
}

void normalize_urls(Config& config) {
  // Changes the entries in place, so a config that is loaded and then saved is written with the
  // expanded URLs.
  for (types::OrderedMap<InstallDep>* table : {&config.dependencies, &config.local_dependencies}) {
    for (auto& entry : *table) {
      if (entry.second.url) {
        normalize_url(*entry.second.url);
      }
    }
  }
}

// ---- the save's read-back comparison --------------------------------------

std::string debug_value(const std::string& text) { return text::debug_quote(text); }
// These overloads have to stay above the templates that call them. For arguments of these types, a
// template finds only the overloads in this unnamed namespace that are declared before it.
std::string debug_value(const std::vector<std::string>& texts) { return debug_text(std::span(texts)); }
std::string debug_value(AgentEmission emission) { return debug_text(emission); }
std::string debug_value(const AgentCopyConfig& config) { return debug_text(config); }
std::string debug_value(const FanoutConfig& config) { return debug_text(config); }

template <class T>
std::string debug_value(const std::optional<T>& value) {
  // Keeps an unset value apart from an empty one in the message: `None` against `Some("")`.
  return value ? fmt::format("Some({})", debug_value(*value)) : std::string("None");
}

template <class T>
std::optional<std::string> changed(std::string_view key, const T& saved, const T& reread) {
  // The type's own equality decides, and the texts are built only for a difference. A lost model
  // gives `settings.default_model changed during roundtrip (Some("a") -> None)`.
  if (saved == reread) {
    return std::nullopt;
  }
  return fmt::format("refusing to save config: {} changed during roundtrip ({} -> {})", key, debug_value(saved),
                     debug_value(reread));
}

std::optional<std::string> changed_count(std::string_view table, std::size_t saved, std::size_t reread) {
  if (saved == reread) {
    return std::nullopt;
  }
  return fmt::format("refusing to save config: {} count changed during roundtrip ({} -> {})", table, saved, reread);
}

std::optional<std::string> changed_entries(std::string_view kind, const types::OrderedMap<InstallDep>& saved,
                                           const types::OrderedMap<InstallDep>& reread) {
  // Looks up only the saved names. An additional name in `reread` is still caught, because
  // `roundtrip_difference` compares the counts first, and with equal counts an additional name
  // means that a saved one is missing.
  for (const auto& [name, dep] : saved) {
    const InstallDep* back = reread.find(name);
    if (back == nullptr) {
      return fmt::format("refusing to save config: {} `{}` missing after roundtrip", kind, name);
    }
    // Uses the entry's own equality, under which a path that only went from '\' to '/' has not
    // changed.
    if (!(*back == dep)) {
      return fmt::format("refusing to save config: {} `{}` changed during roundtrip", kind, name);
    }
  }
  return std::nullopt;
}

Result<std::string> serialized_text(const tomlio::TomlResult<tomlio::Value>& document, std::string_view what) {
  // A record that could not be turned into a document is carried on as a failed text, so both
  // failures end in the one message below.
  tomlio::TomlResult<std::string> text =
      document ? tomlio::write_document(*document) : tomlio::TomlResult<std::string>(document.error());
  if (!text) {
    return error::invalid_config(fmt::format("failed to serialize {}: {}", what, text.error().text()));
  }
  return std::move(text).value();
}

// ---- what a rewrite loses --------------------------------------------------

struct SkippedNames {
  // Paths of lost values, such as `tool.level`.
  std::vector<std::string> keys;
  // Lost tables with their brackets already on, such as `[tool.myorg]` or `[[tool.items]]`.
  std::vector<std::string> tables;
};

// An inline table stands after a key on its own line, so it is reported as a key and not under a
// header.
bool is_header_table(const tomlio::Value& value) { return value.is_table() && !value.is_inline(); }

// A skipped entry as the user wrote it: a table that only holds tables
// (`[tool.myorg]` makes `tool` one) by the tables inside it.
void name_skipped(const tomlio::Value& value, const std::string& path, SkippedNames& names) {
  if (is_header_table(value)) {
    const std::vector<tomlio::Member>& members = value.members();
    // `all_of` is true for an empty range; without the emptiness test an empty `[tool]` would be
    // descended into and vanish from the warning.
    bool only_tables = !members.empty() && std::all_of(members.begin(), members.end(), [](const tomlio::Member& m) {
      return is_header_table(m.value);
    });
    // A table with at least one value of its own is named as a whole and its contents are not
    // listed. For `[tool.myorg]` holding `level = 1`, `tool` contains only tables and is passed
    // through, and `[tool.myorg]` is what gets named.
    if (!only_tables) {
      names.tables.push_back("[" + path + "]");
      return;
    }
    for (const tomlio::Member& member : members) {
      name_skipped(member.value, path + "." + tomlio::format_key(member.key), names);
    }
    return;
  }
  // An empty array, or one with an element that is not a header table, has no `[[...]]` form and
  // is named as a key.
  bool table_array = value.is_array() && !value.items().empty() &&
                     std::all_of(value.items().begin(), value.items().end(), is_header_table);
  if (table_array) {
    names.tables.push_back("[[" + path + "]]");
  } else {
    names.keys.push_back(path);
  }
}

void collect_skipped(const tomlio::Value& value, const std::string& prefix, const tomlio::SkippedEntries& skipped,
                     SkippedNames& names) {
  if (value.is_array()) {
    // Elements have no name, so their position from 0 goes into the path: a key `b` in the first
    // element of `a` is `a[0].b`.
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      collect_skipped(value.items()[i], fmt::format("{}[{}]", prefix, i), skipped, names);
    }
    return;
  }
  if (!value.is_table()) {
    return;
  }
  for (const tomlio::Member& member : value.members()) {
    std::string path = prefix.empty() ? tomlio::format_key(member.key) : prefix + "." + tomlio::format_key(member.key);
    // The search stops at a skipped entry, since naming it covers all that is lost inside. Entries
    // the reader did use are searched further, because they may contain skipped keys at a deeper
    // level.
    if (skipped.contains(member)) {
      name_skipped(member.value, path, names);
    } else {
      collect_skipped(member.value, path, skipped, names);
    }
  }
}

std::string listed(std::string_view one, std::string_view many, const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& name : names) {
    quoted.push_back("`" + name + "`");
  }
  // One name gives "unknown key `a`", two give "unknown keys `a`, `b`".
  return fmt::format("{} {}", names.size() == 1 ? one : many, fmt::join(quoted, ", "));
}

// The warning a canonical rewrite of `old_text` owes the user, or none when
// the rewrite keeps everything the file says. `read` is the file's reader.
template <class Read>
std::optional<Diagnostic> rewrite_warning(std::string_view file_name, std::string_view old_text, Read read) {
  // Counted in the text and not in the document, so the comments of an old file that does not
  // parse are still reported.
  std::size_t comments = tomlio::count_comment_lines(old_text);
  SkippedNames names;
  if (tomlio::TomlResult<tomlio::Value> document = tomlio::parse(old_text)) {
    tomlio::SkippedEntries skipped;
    // The record and any read error are discarded: the reader runs here only for the entries it
    // skips. An old file that the reader refuses therefore does not block the save.
    std::ignore = read(*document);
    collect_skipped(*document, "", skipped, names);
  }
  std::vector<std::string> parts;
  if (comments > 0) {
    parts.push_back(fmt::format("{} comment line{}", comments, comments == 1 ? "" : "s"));
  }
  if (!names.keys.empty()) {
    parts.push_back(listed("unknown key", "unknown keys", names.keys));
  }
  if (!names.tables.empty()) {
    parts.push_back(listed("unknown table", "unknown tables", names.tables));
  }
  if (parts.empty()) {
    return std::nullopt;
  }
  // The last part is taken off before the others are joined, so that it appears once, after the
  // "and": two comments, one key and one table give "2 comment lines, unknown key `a` and unknown
  // table `[b]`".
  std::string lost = parts.back();
  if (parts.size() > 1) {
    parts.pop_back();
    lost = fmt::format("{} and {}", fmt::join(parts, ", "), lost);
  }
  Diagnostic warning;
  warning.code = "manifest-rewrite";
  warning.message = fmt::format("{} is rewritten in canonical form, which drops {}", file_name, lost);
  return warning;
}

// Replaces the manifest `file_name` under `project_root` with `text`, after
// the warning of what the old file loses.
template <class Read>
Result<ReplacedManifest> replace_manifest(const std::filesystem::path& project_root, const char* file_name,
                                          std::string_view text, Read read, Diagnostics& diagnostics) {
  ReplacedManifest replaced{project_root / file_name, std::nullopt};
  // The old text has to be read before the write, since both the warning and a later restore
  // depend on it.
  Result<std::string> old_text = platform::fs::read_document(replaced.path, k_max_manifest_bytes);
  if (old_text) {
    if (std::optional<Diagnostic> warning = rewrite_warning(file_name, *old_text, read)) {
      diagnostics.push_back(std::move(*warning));
    }
    // Moved only after the warning has been built from it. The bytes are kept exactly as read,
    // comments included.
    replaced.bytes = std::move(old_text).value();
  } else if (!platform::fs::is_missing_file(old_text.error())) {
    // A file that exists but cannot be read stops the save: overwriting it would lose content that
    // could be neither described nor restored. Only a missing file goes on with `bytes` unset.
    return std::move(old_text).error();
  }
  KIVO_TRY_VOID(fs::atomic_write(replaced.path, text));
  return replaced;
}

}  // namespace

Result<Config> load_config(const std::filesystem::path& project_root) {
  std::filesystem::path path = project_root / k_project_manifest_file;
  KIVO_TRY(std::optional<tomlio::Value> document, read_manifest_document(path));
  if (!document) {
    // `NotFound` is the kind `is_missing_manifest` looks for, which lets callers tell an absent
    // manifest from a broken one.
    return config_error(ConfigError::NotFound{path});
  }
  KIVO_TRY(Config config, deserialized<Config>(*document, deserialize_config));
  normalize_urls(config);
  return config;
}

Result<LocalConfig> load_local_config(const std::filesystem::path& project_root) {
  KIVO_TRY(std::optional<tomlio::Value> document, read_manifest_document(project_root / k_local_manifest_file));
  if (!document) {
    return LocalConfig{};
  }
  return deserialized<LocalConfig>(*document, deserialize_local_config);
}

Result<ProjectConfig> load_project_config(const std::filesystem::path& project_root) {
  // The project manifest comes first, so its absence is reported even when the local manifest is
  // broken.
  KIVO_TRY(Config config, load_config(project_root));
  KIVO_TRY(LocalConfig local, load_local_config(project_root));
  MergedSettings merged = merge_local_settings(local.settings, config.settings);
  // The path is filled in only when the targets come from one of the two manifests; for any other
  // origin it stays unset.
  TargetSource target_source{merged.field, merged.origin, std::nullopt};
  if (merged.origin == TargetSourceOrigin::Project) {
    target_source.path = project_root / k_project_manifest_file;
  } else if (merged.origin == TargetSourceOrigin::Local) {
    target_source.path = project_root / k_local_manifest_file;
  }
  // The merged tables have to be computed before the return statement, which moves `config` and
  // `local` into the result. Both source records are kept there beside the merged values.
  models::AliasTable aliases = entries_laid_over(config.models, local.models);
  AgentOverlays agents = entries_laid_over(config.agents, local.agents);
  return ProjectConfig{std::move(config),  std::move(local),  std::move(merged.settings),
                       std::move(aliases), std::move(agents), std::move(target_source)};
}

bool is_missing_manifest(const AppError& error) {
  const auto* config_error = error.get_if<AppError::Config>();
  // A manifest that exists but fails to read or parse does not count as missing.
  return config_error != nullptr && std::holds_alternative<ConfigError::NotFound>(config_error->error.value);
}

Result<std::optional<ProjectConfig>> load_project_config_if_present(const std::filesystem::path& project_root) {
  Result<ProjectConfig> loaded = load_project_config(project_root);
  if (!loaded) {
    // Only the project manifest can lead here, since a missing local one has already been read as
    // an empty record.
    if (is_missing_manifest(loaded.error())) {
      return std::optional<ProjectConfig>();
    }
    return std::move(loaded).error();
  }
  return std::optional<ProjectConfig>(std::move(*loaded));
}

std::optional<std::string> roundtrip_difference(const Config& saved, const Config& reread) {
  const Settings& a = saved.settings;
  const Settings& b = reread.settings;
  // Each comparison is wrapped in a function, so it runs only when the ones before it found
  // nothing. The first difference decides the message, and the counts stand ahead of the entry
  // checks, which rely on them.
  const std::function<std::optional<std::string>()> checks[] = {
      [&] { return changed_count("dependency", saved.dependencies.size(), reread.dependencies.size()); },
      [&] {
        return changed_count("local-dependencies", saved.local_dependencies.size(), reread.local_dependencies.size());
      },
      [&] { return changed("settings.managed_root", a.managed_root, b.managed_root); },
      [&] { return changed("settings.default_harness", a.default_harness, b.default_harness); },
      [&] { return changed("settings.default_model", a.default_model, b.default_model); },
      [&] { return changed("settings.harness_order", a.harness_order, b.harness_order); },
      [&] { return changed("settings.provider_order", a.provider_order, b.provider_order); },
      [&] { return changed("settings.catalog_providers", a.catalog_providers, b.catalog_providers); },
      [&] { return changed("settings.agent_emission", a.agent_emission, b.agent_emission); },
      [&] { return changed("settings.halvoran.agent_copy", a.halvoran.agent_copy, b.halvoran.agent_copy); },
      [&] { return changed("settings.halvoran.fanout", a.halvoran.fanout, b.halvoran.fanout); },
      [&] {
        // Policies, like the agents below, are reported without their values, as `debug_value` has
        // no overload for them.
        return a.model_policies == b.model_policies
                   ? std::nullopt
                   : std::optional<std::string>(
                         "refusing to save config: settings.model_policies changed during roundtrip");
      },
      [&] {
        return saved.agents == reread.agents
                   ? std::nullopt
                   : std::optional<std::string>("refusing to save config: agents changed during roundtrip");
      },
      [&] { return changed_entries("dependency", saved.dependencies, reread.dependencies); },
      [&] { return changed_entries("local-dependency", saved.local_dependencies, reread.local_dependencies); },
  };
  for (const auto& check : checks) {
    if (std::optional<std::string> difference = check()) {
      return difference;
    }
  }
  return std::nullopt;
}

Result<ReplacedManifest> save_config(const std::filesystem::path& project_root, const Config& config,
                                     Diagnostics& diagnostics) {
  // The very text that would be written is parsed and read again, so a value that the writer or
  // the reader would lose is noticed while the old file is still in place.
  KIVO_TRY(std::string text, serialized_text(serialize_config(config), "config"));
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(text);
  // A syntax error is carried on as the reader's result, so one check covers both stages. The URL
  // step of `load_config` is not applied here, so `example.com/org/repo` in the record is compared
  // as it stands.
  tomlio::TomlResult<Config> reread =
      document ? deserialize_config(*document) : tomlio::TomlResult<Config>(document.error());
  if (!reread) {
    return error::invalid_config(
        fmt::format("refusing to save config: serialized output failed to parse: {}", reread.error().text()));
  }
  if (std::optional<std::string> difference = roundtrip_difference(config, *reread)) {
    return error::invalid_config(std::move(*difference));
  }
  // The reader is passed along to find out which entries of the old file it skips, and so which
  // ones the rewrite drops.
  return replace_manifest(project_root, k_project_manifest_file, text, deserialize_config, diagnostics);
}

Result<ReplacedManifest> save_local_config(const std::filesystem::path& project_root, const LocalConfig& local,
                                           Diagnostics& diagnostics) {
  // No read-back comparison is made for the local manifest, but a failed serialization still
  // returns before the old file is touched.
  KIVO_TRY(std::string text, serialized_text(serialize_local_config(local), "local config"));
  return replace_manifest(project_root, k_local_manifest_file, text, deserialize_local_config, diagnostics);
}

Result<void> restore_manifest(const ReplacedManifest& replaced) {
  // Unset bytes mean that the save created the file, so undoing it removes the file again. A file
  // that existed but was empty has empty bytes set and is written back empty.
  if (replaced.bytes) {
    return fs::atomic_write(replaced.path, *replaced.bytes);
  }
  return platform::fs::remove_path(replaced.path);
}

Result<EffectiveConfig> effective_config_quiet(Config config, LocalConfig local) {
  // Only the collected diagnostics are silenced; an error from the build is still returned.
  KIVO_TRY(EffectiveConfig effective, build_effective_config(std::move(config), std::move(local), "."));
  effective.diagnostics.clear();
  return effective;
}

}  // namespace kivo::config
