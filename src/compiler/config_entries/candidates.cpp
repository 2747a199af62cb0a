/*
 * Gathers MCP server definitions and hook packages from the project and its resolved dependencies
 * into one list per kind. Both loaders begin with the project root and then walk `graph.packages`,
 * taking each package's rank from the caller's precedence map. They differ in two ways: MCP
 * loading leaves out packages by their filters and turns a failure into a warning, while hook
 * loading ignores filters and lets the caller choose between stopping and reporting an error.
 */
#include "compiler/config_entries/candidates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "compiler/config_entries/entries.hpp"
#include "resolve/records.hpp"

namespace kivo::compiler::config_entries {
namespace {

// A name missing from the map gets a default `Precedence` instead of failing, so the caller's map
// should cover the graph's packages for the ranks to mean anything.
Precedence precedence_of(const std::map<std::string, Precedence>& precedence, const std::string& name) {
  auto found = precedence.find(name);
  return found == precedence.end() ? Precedence{} : found->second;
}

// Moves the elements over, which leaves those in `from` in a moved-from state; callers therefore
// pass results they no longer need.
template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

bool contributes_mcp_servers(const ::kivo::resolve::ResolvedGraph& graph, std::string_view name) {
  auto filters = graph.root_filters.find(std::string(name));
  // An empty filter list means the same as no record: nothing was narrowed, so the package takes
  // part.
  if (filters == graph.root_filters.end() || filters->second.empty()) {
    return true;
  }
  // One wide request is enough. A package requested once with an include list and once with `All`
  // still contributes its servers.
  return std::ranges::any_of(filters->second, [](const config::DependencyFilter& filter) {
    return std::holds_alternative<config::DependencyFilter::All>(filter.value) ||
           std::holds_alternative<config::DependencyFilter::Exclude>(filter.value);
  });
}

std::vector<McpServerDef> load_mcp_candidates(const std::filesystem::path& project_root,
                                              const ::kivo::resolve::ResolvedGraph& graph,
                                              const std::map<std::string, Precedence>& precedence,
                                              Diagnostics& diagnostics) {
  std::vector<McpServerDef> servers;
  // The project itself is not in the precedence map's lookup here; it is given order 0 directly.
  Result<std::vector<McpServerDef>> own = load_mcp_servers(project_root, k_self_source, 0);
  if (own) {
    append(servers, std::move(own).value());
  } else {
    // A failed local scan does not end the function, so the servers of dependencies are still
    // collected.
    diagnostic::push_warning(diagnostics, "mcp-discover",
                             fmt::format("failed to scan local MCP items: {}", own.error().message()));
  }
  for (const auto& [name, package] : graph.packages) {
    if (!contributes_mcp_servers(graph, name)) {
      continue;
    }
    Result<std::vector<McpServerDef>> loaded =
        load_mcp_servers(package.located.package_root, name, precedence_of(precedence, name).root_order);
    if (!loaded) {
      diagnostic::push_warning(diagnostics, "mcp-discover",
                               fmt::format("failed to scan MCP items in `{}`: {}", name, loaded.error().message()));
      continue;
    }
    append(servers, std::move(loaded).value());
  }
  return servers;
}

Result<std::vector<hooks::HookPackage>> load_hook_candidates(const std::filesystem::path& project_root,
                                                             const ::kivo::resolve::ResolvedGraph& graph,
                                                             const std::map<std::string, Precedence>& precedence,
                                                             HookLoadFailure failure, Diagnostics& diagnostics) {
  std::vector<hooks::HookPackage> packages;
  Result<std::vector<hooks::HookPackage>> own = hooks::load_hook_packages(project_root, k_self_source, 0, 0);
  if (own) {
    append(packages, std::move(own).value());
  } else if (failure == HookLoadFailure::Stop) {
    // Under `Stop` the first failure ends the load, and dependencies are not looked at when the
    // project's own hooks fail.
    return std::move(own).error();
  } else {
    // Recorded at error level, unlike the MCP warning above, and the function still returns
    // success. A caller using `Report` must look at `diagnostics` to learn of the failure.
    diagnostic::push_error(diagnostics, "hook-discover",
                           fmt::format("failed to scan local hook items: {}", own.error().message()));
  }
  for (const auto& [name, package] : graph.packages) {
    Precedence place = precedence_of(precedence, name);
    Result<std::vector<hooks::HookPackage>> loaded =
        hooks::removed_schema_suggestion(package, name, place.depth, place.root_order);
    if (loaded) {
      append(packages, std::move(loaded).value());
    } else if (failure == HookLoadFailure::Stop) {
      return std::move(loaded).error();
    } else {
      diagnostic::push_error(diagnostics, "hook-discover",
                             fmt::format("failed to scan hook items in `{}`: {}", name, loaded.error().message()));
    }
  }
  return packages;
}

}  // namespace kivo::compiler::config_entries
