/*
 * Works out, for each resolved package, how deep it lies in the dependency graph and which entry
 * of the project's dependency table reaches it first. Two separate walks over the same edges
 * supply the numbers, and precedence_values joins them by name, with fallbacks for packages a walk
 * did not reach. Both walks skip dependencies that are not resolved, so each name they queue can
 * be looked up in `packages`.
 */
#include "compiler/config_entries/precedence.hpp"

#include <deque>
#include <optional>

#include "resolve/records.hpp"

namespace kivo::compiler::config_entries {
namespace {

using Packages = types::OrderedMap<::kivo::resolve::ResolvedPackage>;

// Kahn's walk from the packages nothing depends on, keeping the largest
// depth offered. A member of a cycle takes a depth from a parent outside the
// cycle without ever entering the queue itself.
std::map<std::string, std::uint64_t> depths(const Packages& packages) {
  std::map<std::string, std::size_t> incoming;
  for (const auto& [name, package] : packages) {
    incoming.emplace(name, 0);
  }
  for (const auto& [name, package] : packages) {
    for (const std::string& dependency : package.dependencies) {
      if (packages.contains(dependency)) {
        ++incoming[dependency];
      }
    }
  }
  std::map<std::string, std::uint64_t> depth;
  std::deque<std::string> queue;
  for (const auto& [name, package] : packages) {
    if (incoming[name] == 0) {
      depth[name] = 1;
      queue.push_back(name);
    }
  }
  while (!queue.empty()) {
    std::string taken = std::move(queue.front());
    queue.pop_front();
    std::uint64_t next = depth[taken] + 1;
    for (const std::string& dependency : packages.find(taken)->dependencies) {
      if (!packages.contains(dependency)) {
        continue;
      }
      auto [place, fresh] = depth.emplace(dependency, next);
      if (!fresh && place->second < next) {
        place->second = next;
      }
      // A package is queued only after its last incoming edge, when its depth is final. With edges
      // A to B, A to C and B to C, A has 1, C is first offered 2, B gets 2, and C then rises to 3
      // before it is queued.
      if (--incoming[dependency] == 0) {
        queue.push_back(dependency);
      }
    }
  }
  return depth;
}

// Spreads each table position along the edges and keeps the smallest. If the table is x, a, b and
// x is not resolved, a starts at 2 and b at 3, and a package both depend on gets 2. A package is
// queued again only when its position shrinks, so cycles come to an end.
std::map<std::string, std::uint64_t> root_orders(const Packages& packages,
                                                 const types::OrderedMap<config::EffectiveDependency>& dependencies) {
  std::map<std::string, std::uint64_t> position;
  std::deque<std::string> queue;
  std::uint64_t counted = 0;
  for (const auto& [name, dependency] : dependencies) {
    ++counted;
    if (packages.contains(name)) {
      position[name] = counted;
      queue.push_back(name);
    }
  }
  while (!queue.empty()) {
    std::string taken = std::move(queue.front());
    queue.pop_front();
    std::uint64_t mine = position[taken];
    for (const std::string& dependency : packages.find(taken)->dependencies) {
      if (!packages.contains(dependency)) {
        continue;
      }
      auto [place, fresh] = position.emplace(dependency, mine);
      if (fresh || place->second > mine) {
        place->second = mine;
        queue.push_back(dependency);
      }
    }
  }
  return position;
}

}  // namespace

std::map<std::string, Precedence> precedence_values(
    const ::kivo::resolve::ResolvedGraph& graph,
    const types::OrderedMap<config::EffectiveDependency>& dependencies) {
  const Packages& packages = graph.packages;
  std::map<std::string, std::uint64_t> depth = depths(packages);
  std::map<std::string, std::uint64_t> position = root_orders(packages, dependencies);
  // Larger than any table position, so unreached packages sort after reached ones: 4 entries and 6
  // packages give 11.
  std::uint64_t unreached = dependencies.size() + packages.size() + 1;
  std::map<std::string, Precedence> out;
  for (const auto& [name, package] : packages) {
    auto d = depth.find(name);
    auto p = position.find(name);
    out.emplace(name, Precedence{d == depth.end() ? 1 : d->second, p == position.end() ? unreached : p->second});
  }
  return out;
}

}  // namespace kivo::compiler::config_entries
