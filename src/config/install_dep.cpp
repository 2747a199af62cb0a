/*
 * Converts dependency entries between TOML values and `InstallDep` records, and turns the filter
 * keys flattened into an entry into the one filter mode that is applied. Reading takes two passes
 * over one table: the entry reader claims its own keys and sets the others aside, then the filter
 * reader picks its keys out of those. Reading does not check whether the filter keys agree, so a
 * record that read without error can still hold a contradictory filter until
 * `validate_dependency_filter` has passed. Writing puts both halves back into a single table.
 */
#include "config/install_dep.hpp"

#include <fmt/format.h>

#include "text/notation.hpp"
#include "tomlio/read.hpp"
#include "tomlio/write.hpp"
#include "types/path_text.hpp"

namespace kivo::config {
namespace {

// Reads into a local first, so `out` stays as it was when the value is refused. `..\pkgs\base` is
// stored as `../pkgs/base`.
tomlio::TomlStatus read_path(const tomlio::Value& value, std::optional<std::filesystem::path>& out) {
  std::filesystem::path path;
  KIVO_TRY_VOID(tomlio::read_value(value, path));
  // A path written on Windows names the same place on every platform.
  out = std::filesystem::path(types::forward_slashes(path.string()));
  return {};
}

tomlio::TomlStatus read_subpath(const tomlio::Value& value, std::optional<types::SourceSubpath>& out) {
  std::string text;
  KIVO_TRY_VOID(tomlio::read_path_text(value, text));
  Result<types::SourceSubpath, types::SubpathError> subpath = types::SourceSubpath::create(text);
  // What counts as a valid subpath is decided by `SourceSubpath::create` alone; its refusal
  // becomes a reader error at the value's position, so it is reported like any other bad value in
  // the file.
  if (!subpath) {
    return tomlio::TomlError::custom(subpath.error().message()).at(value.position());
  }
  out = std::move(subpath).value();
  return {};
}

tomlio::TomlStatus read_dialect(const tomlio::Value& value, std::optional<types::Dialect>& out) {
  types::Dialect dialect{};
  KIVO_TRY_VOID(tomlio::read_enum(value, dialect, types::k_dialect_stored_names));
  out = dialect;
  return {};
}

const tomlio::RecordReader<InstallDep>& install_dep_reader() {
  // Built on the first call and shared afterwards. `SetAside` is what lets the filter keys reach
  // the second reader; ignoring unknown keys at this point would lose every filter.
  static const auto reader =
      tomlio::RecordReader<InstallDep>("InstallDep", tomlio::UnknownKeys::SetAside, tomlio::ArrayForm::Refused)
          .field("url", &InstallDep::url)
          .field("path", &InstallDep::path, read_path)
          .field("subpath", &InstallDep::subpath, read_subpath)
          .field("version", &InstallDep::version)
          .field("dialect", &InstallDep::dialect, read_dialect);
  return reader;
}

// Read from the keys the entry set aside; the rest of them are dropped.
const tomlio::RecordReader<FilterConfig>& filter_reader() {
  // A key that neither reader knows, such as a misspelt one, is finally dropped here.
  static const auto reader = tomlio::RecordReader<FilterConfig>("FilterConfig", tomlio::UnknownKeys::Ignore)
                                 .field("agents", &FilterConfig::agents)
                                 .field("skills", &FilterConfig::skills)
                                 .field("exclude", &FilterConfig::exclude)
                                 .field("rename", &FilterConfig::rename)
                                 .field("only_skills", &FilterConfig::only_skills)
                                 .field("only_agents", &FilterConfig::only_agents);
  return reader;
}

void insert_list(tomlio::Value& table, std::string_view key, const std::optional<std::vector<std::string>>& list) {
  // An unset list writes no key while an empty one writes an empty array, so the two remain
  // distinct when the entry is read back.
  if (list) {
    table.insert(std::string(key), tomlio::string_array(*list));
  }
}


}  // namespace

bool operator==(const InstallDep& a, const InstallDep& b) {
  // Presence is compared first, which makes the dereference of `b.path` sound: it is reached only
  // when both paths are set. Since paths are written with '/', a record holding `a\b` would
  // otherwise differ from its own saved form `a/b`.
  bool same_path = a.path.has_value() == b.path.has_value() &&
                   (!a.path || std::filesystem::path(types::forward_slashes(a.path->string())) ==
                                   std::filesystem::path(types::forward_slashes(b.path->string())));
  return a.url == b.url && same_path && a.subpath == b.subpath && a.version == b.version && a.dialect == b.dialect &&
         a.filter == b.filter;
}

DependencyFilter dependency_filter(const FilterConfig& filter) {
  if (filter.only_skills) {
    return {DependencyFilter::OnlySkills{}};
  }
  if (filter.only_agents) {
    return {DependencyFilter::OnlyAgents{}};
  }
  // `exclude` is looked at only when neither list is given; with a list present it would be passed
  // over, which is why validation refuses that pair beforehand.
  if (!filter.agents && !filter.skills) {
    if (filter.exclude) {
      return {DependencyFilter::Exclude{*filter.exclude}};
    }
    return {DependencyFilter::All{}};
  }
  // One given list is enough to get here. `agents = ["x"]` without `skills` gives `Include` with
  // ["x"] and an empty skill list, and `agents = []` alone gives two empty lists, not `All`.
  return {DependencyFilter::Include{filter.agents.value_or(std::vector<std::string>{}),
                                    filter.skills.value_or(std::vector<std::string>{})}};
}

Result<void> validate_dependency_filter(std::string_view name, const FilterConfig& filter) {
  // Tests whether a list was given, not whether it has items: `agents = []` next to `exclude` is a
  // conflict too.
  bool lists = filter.agents || filter.skills;
  bool only = filter.only_skills || filter.only_agents;
  // The first broken rule is the one reported. With both flags and a list set, the message is
  // about the flags.
  if (filter.only_skills && filter.only_agents) {
    return error::invalid_config(fmt::format("dependency `{}`: only_skills and only_agents are mutually exclusive", name));
  }
  if (lists && only) {
    return error::invalid_config(
        fmt::format("dependency `{}`: only_skills/only_agents cannot combine with agents/skills lists", name));
  }
  if (only && filter.exclude) {
    return error::invalid_config(fmt::format("dependency `{}`: only_skills/only_agents cannot combine with exclude", name));
  }
  if (lists && filter.exclude) {
    return AppError::Config{ConfigError::FilterConflict{std::string(name)}};
  }
  return {};
}

tomlio::TomlResult<InstallDep> deserialize_install_dep(const tomlio::Value& value) {
  InstallDep dep;
  tomlio::SetAside rest;
  // `rest` is filled by this read and consumed by the next, so the two calls cannot be swapped. An
  // error in the entry's own keys is therefore reported before one in its filter keys.
  KIVO_TRY_VOID(install_dep_reader().read_into(value, dep, &rest));
  KIVO_TRY_VOID(filter_reader().read_set_aside(rest, dep.filter));
  return dep;
}

tomlio::Value serialize_install_dep(const InstallDep& dep) {
  tomlio::Value table = tomlio::Value::table();
  if (dep.url) {
    table.insert("url", tomlio::Value::string(*dep.url));
  }
  if (dep.path) {
    table.insert("path", tomlio::Value::string(types::serialize_slash_path(*dep.path)));
  }
  if (dep.subpath) {
    table.insert("subpath", tomlio::Value::string(dep.subpath->str()));
  }
  if (dep.version) {
    table.insert("version", tomlio::Value::string(*dep.version));
  }
  if (dep.dialect) {
    table.insert("dialect", tomlio::Value::string(std::string(types::stored_dialect(*dep.dialect))));
  }
  const FilterConfig& filter = dep.filter;
  insert_list(table, "agents", filter.agents);
  insert_list(table, "skills", filter.skills);
  insert_list(table, "exclude", filter.exclude);
  if (filter.rename) {
    tomlio::Value rename = tomlio::Value::table();
    for (const auto& [from, to] : *filter.rename) {
      rename.insert(from, tomlio::Value::string(to));
    }
    table.insert("rename", std::move(rename));
  }
  // False is the default of the record, so leaving the key out reads back the same.
  if (filter.only_skills) {
    table.insert("only_skills", tomlio::Value::boolean(true));
  }
  if (filter.only_agents) {
    table.insert("only_agents", tomlio::Value::boolean(true));
  }
  return table;
}

tomlio::TomlResult<types::OrderedMap<InstallDep>> deserialize_dependency_table(const tomlio::Value& value) {
  // The names are checked before any entry is read, so a bad name is reported ahead of errors
  // inside entries. A value that is not a table skips the check and is left to `read_map`.
  if (value.is_table()) {
    // A name becomes part of paths and of the lock; the system would cut it
    // at a NUL.
    for (const tomlio::Member& member : value.members()) {
      if (member.key.find('\0') != std::string::npos) {
        return tomlio::TomlError::custom(
                   fmt::format("dependency name {} holds a NUL character", text::debug_quote(member.key)))
            .at(member.key_position);
      }
    }
  }
  types::OrderedMap<InstallDep> deps;
  KIVO_TRY_VOID(tomlio::read_map(value, deps, deserialize_install_dep));
  return deps;
}

tomlio::Value serialize_dependency_table(const types::OrderedMap<InstallDep>& deps) {
  tomlio::Value table = tomlio::Value::table();
  for (const auto& [name, dep] : deps) {
    table.insert(name, serialize_install_dep(dep));
  }
  return table;
}

std::string_view locked_source_kind(const InstallDep& dep) {
  if (dep.url) {
    return "git";
  }
  if (dep.path) {
    return "path";
  }
  return "registry";
}

}  // namespace kivo::config
