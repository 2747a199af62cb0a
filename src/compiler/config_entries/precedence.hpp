#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "config/effective_config.hpp"
#include "types/ordered_map.hpp"

namespace kivo::resolve {
struct ResolvedGraph;
}

namespace kivo::compiler::config_entries {

// Where a dependency package stands among the project's packages. The
// project's own items have 0 and 0 and are not listed.
struct Precedence {
  // The longest chain of dependency edges down from a package nothing
  // depends on, counted from 1; 1 for a package that walk never settles.
  std::uint64_t depth = 1;
  // The smallest 1-based position, in the project's dependency table, of a
  // direct dependency the package is reachable from; (table entries +
  // resolved packages + 1) when none reaches it.
  std::uint64_t root_order = 0;

  bool operator==(const Precedence&) const = default;
};

// The precedence of every package of `graph`, by name. An edge runs from a
// package to each of its listed dependencies that is itself resolved.
// `dependencies` is the project's dependency table in its order; its
// positions count every entry, resolved or not.
std::map<std::string, Precedence> precedence_values(
    const ::kivo::resolve::ResolvedGraph& graph,
    const types::OrderedMap<config::EffectiveDependency>& dependencies);

}  // namespace kivo::compiler::config_entries
