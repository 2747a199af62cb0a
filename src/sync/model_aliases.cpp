/*
 * Decides in which order package manifests contribute model aliases, then merges them beneath the
 * project's own. `alias_ranks` walks the graph from each manifest dependency to give names a
 * priority, and `alias_package_order` uses those ranks to break ties in a topological sort.
 * `merge_model_aliases` passes the resulting list on with the project's table. The string views
 * used along the way point into the graph, which has to outlive them; the returned list holds
 * copies.
 */
#include "sync/model_aliases.hpp"

#include <deque>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <string_view>
#include <utility>

namespace kivo::sync {
namespace {

// The largest value, so a package that no manifest dependency reaches sorts behind the ranked
// ones.
constexpr std::size_t k_unranked = std::numeric_limits<std::size_t>::max();

// Each name's rank: the manifest position of the earliest manifest
// dependency that is it or reaches it.
std::map<std::string, std::size_t, std::less<>> alias_ranks(const resolve::ResolvedGraph& graph,
                                                            const config::EffectiveConfig& effective) {
  std::map<std::string, std::size_t, std::less<>> ranks;
  std::size_t position = 0;
  for (const auto& [name, dependency] : effective.dependencies) {
    // Direct dependencies get their own position before any walk starts, so the walks below can
    // only lower it.
    ranks.emplace(name, position++);
  }
  position = 0;
  for (const auto& [name, dependency] : effective.dependencies) {
    std::size_t here = position++;
    const resolve::ResolvedPackage* root = graph.packages.find(name);
    if (root == nullptr) {
      continue;
    }
    // Breadth-first from the root's dependencies; `visited` ends the walk on cycles and shared
    // dependencies.
    std::deque<std::string_view> queue(root->dependencies.begin(), root->dependencies.end());
    std::set<std::string_view> visited;
    while (!queue.empty()) {
      std::string_view next = queue.front();
      queue.pop_front();
      if (!visited.insert(next).second) {
        continue;
      }
      // With `a` at position 0 and `b` at 1, where `a` depends on `b`, `b` starts at 1 and the
      // walk from `a` lowers it to 0. A name seen for the first time takes the current position.
      auto [at, fresh] = ranks.try_emplace(std::string(next), here);
      if (!fresh) {
        at->second = std::min(at->second, here);
      }
      if (const resolve::ResolvedPackage* package = graph.packages.find(next)) {
        queue.insert(queue.end(), package->dependencies.begin(), package->dependencies.end());
      }
    }
  }
  return ranks;
}

}  // namespace

std::vector<models::PackageAliases> alias_package_order(const resolve::ResolvedGraph& graph,
                                                        const config::EffectiveConfig& effective) {
  std::map<std::string, std::size_t, std::less<>> ranks = alias_ranks(graph, effective);
  std::map<std::string_view, std::size_t> waiting_on;
  std::map<std::string_view, std::vector<std::string_view>> dependents;
  for (const auto& [name, package] : graph.packages) {
    // Indexing creates the entry at zero, so a package without dependencies is still found when
    // the queue is seeded.
    std::size_t& count = waiting_on[name];
    for (const std::string& dependency : package.dependencies) {
      // A dependency outside the graph is not counted: nothing would ever count it down, and its
      // dependent would never become ready.
      if (graph.packages.contains(dependency)) {
        ++count;
        dependents[dependency].push_back(name);
      }
    }
  }
  auto rank_of = [&](std::string_view name) {
    auto found = ranks.find(name);
    return found == ranks.end() ? k_unranked : found->second;
  };
  using Ready = std::pair<std::size_t, std::string_view>;
  // `std::greater` turns the queue into a min-heap: lowest rank on top, and the smaller name where
  // ranks are equal.
  std::priority_queue<Ready, std::vector<Ready>, std::greater<>> ready;
  for (const auto& [name, count] : waiting_on) {
    if (count == 0) {
      ready.emplace(rank_of(name), name);
    }
  }
  std::vector<std::string_view> order;
  while (!ready.empty()) {
    std::string_view name = ready.top().second;
    ready.pop();
    order.push_back(name);
    for (std::string_view dependent : dependents[name]) {
      // Queued only when its last outstanding dependency has been placed, so it enters the order
      // once.
      if (--waiting_on[dependent] == 0) {
        ready.emplace(rank_of(dependent), dependent);
      }
    }
  }
  // Packages on a cycle, and those depending on them, never reach zero, so a short order reveals
  // the cycle. The partial order is then discarded whole.
  if (order.size() < graph.packages.size()) {
    order.assign(graph.package_names.begin(), graph.package_names.end());
  }
  std::vector<models::PackageAliases> out;
  for (std::string_view name : order) {
    const resolve::ResolvedPackage* package = graph.packages.find(name);
    if (package != nullptr && package->manifest && !package->manifest->models.empty()) {
      out.emplace_back(std::string(name), package->manifest->models);
    }
  }
  return out;
}

models::AliasTable merge_model_aliases(const resolve::ResolvedGraph& graph, const config::EffectiveConfig& effective,
                                       const config::Config& config, const config::LocalConfig& local,
                                       Diagnostics& diagnostics) {
  models::AliasTable base = config::entries_laid_over(config.models, local.models);
  std::vector<models::PackageAliases> packages = alias_package_order(graph, effective);
  return models::merge_dependency_aliases(base, packages, diagnostics);
}

}  // namespace kivo::sync
