/*
 * Flattens a resolved graph into one record per package, holding its name, identity, resolved
 * version tag and commit, and leaves the graph itself untouched.
 */
#include "sync/lock_packages.hpp"

namespace kivo::sync {

std::vector<lock::GraphPackage> lock_packages(const resolve::ResolvedGraph& graph) {
  std::vector<lock::GraphPackage> packages;
  packages.reserve(graph.packages.size());
  for (const auto& [name, package] : graph.packages) {
    packages.push_back(
        lock::GraphPackage{name, package.identity, package.resolved.version_tag, package.resolved.commit});
  }
  return packages;
}

}  // namespace kivo::sync
