#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/result.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/dest_path.hpp"
#include "types/item_kind.hpp"
#include "types/ordered_map.hpp"

namespace kivo::config {

// The item filter of a dependency entry, flattened into the entry's table.
// An unset list and a given but empty list differ everywhere: an empty list
// counts as given.
struct FilterConfig {
  std::optional<std::vector<std::string>> agents;
  std::optional<std::vector<std::string>> skills;
  std::optional<std::vector<std::string>> exclude;
  // Old name to new name, in the table's order; not interpreted here.
  std::optional<types::OrderedMap<std::string>> rename;
  bool only_skills = false;
  bool only_agents = false;

  bool operator==(const FilterConfig&) const = default;
};

// One entry of `[dependencies]` or `[local-dependencies]` (or of a fetched
// package's `[dependencies]`). Every key is optional; the checks of a whole
// entry (exactly one of `url` and `path`, reserved names) are those of
// `build_effective_config`.
struct InstallDep {
  std::optional<std::string> url;
  // Absolute, or relative to the project root; read with '/' in place of '\'.
  std::optional<std::filesystem::path> path;
  std::optional<types::SourceSubpath> subpath;
  std::optional<std::string> version;
  std::optional<types::Dialect> dialect;
  FilterConfig filter;

  // The save's round-trip equality: `path` compares component by component
  // with '\' read as '/'; everything else exactly.
  friend bool operator==(const InstallDep& a, const InstallDep& b);
};

// The filter as the resolver and the sync apply it.
struct DependencyFilter {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Include {
    std::vector<std::string> agents;
    std::vector<std::string> skills;
    bool operator==(const Include&) const = default;
  };
  struct Exclude {
    std::vector<std::string> names;
    bool operator==(const Exclude&) const = default;
  };
  struct OnlySkills {
    bool operator==(const OnlySkills&) const = default;
  };
  struct OnlyAgents {
    bool operator==(const OnlyAgents&) const = default;
  };

  std::variant<All, Include, Exclude, OnlySkills, OnlyAgents> value;

  bool operator==(const DependencyFilter&) const = default;
};

// `only_skills`, then `only_agents`, then (no lists) `Exclude` or `All`, else
// `Include` with the lists (an unset one empty). Relies on
// `validate_dependency_filter` having passed; never fails.
DependencyFilter dependency_filter(const FilterConfig& filter);

// The four filter checks in order; `name` fills the messages (the `add`
// command passes "cli"). The first three are `ConfigError::Invalid`, the
// lists-with-exclude conflict is `ConfigError::FilterConflict`.
Result<void> validate_dependency_filter(std::string_view name, const FilterConfig& filter);

// Reads an entry from a table (an array or any other value is an invalid
// type, expected "struct InstallDep"). Unknown keys are ignored; a refused
// `subpath` and an unknown `dialect` are reader errors.
tomlio::TomlResult<InstallDep> deserialize_install_dep(const tomlio::Value& value);

// The entry as one table: `url`, `path` (with '/'), `subpath`, `version`,
// `dialect`, `agents`, `skills`, `exclude`, `rename` when set, then
// `only_skills` and `only_agents` only when true.
tomlio::Value serialize_install_dep(const InstallDep& dep);

// Where an entry's package comes from, as the lock and `export` name it:
// "git" with a `url`, else "path" with a `path`, else "registry".
std::string_view locked_source_kind(const InstallDep& dep);

// A table of entries by name, in file order, and back.
tomlio::TomlResult<types::OrderedMap<InstallDep>> deserialize_dependency_table(const tomlio::Value& value);
tomlio::Value serialize_dependency_table(const types::OrderedMap<InstallDep>& deps);

}  // namespace kivo::config
