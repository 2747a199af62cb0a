#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/config_entries/mcp_server.hpp"
#include "compiler/config_entries/precedence.hpp"
#include "compiler/hooks/hook_package.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"

namespace kivo::resolve {
struct ResolvedGraph;
}

// The MCP server definitions and hook packages of the project and of every
// resolved dependency, the project's own first, then the packages in
// resolution order, as the preflight and the config-entry stage load them.
namespace kivo::compiler::config_entries {

// False for a dependency requested only with include lists, only skills or
// only agents; a package without recorded filters takes part.
bool contributes_mcp_servers(const ::kivo::resolve::ResolvedGraph& graph, std::string_view name);

// Every server, tagged with its package's root order; a package whose
// definitions cannot be loaded gives the warning "mcp-discover" and none.
std::vector<McpServerDef> load_mcp_candidates(const std::filesystem::path& project_root,
                                              const ::kivo::resolve::ResolvedGraph& graph,
                                              const std::map<std::string, Precedence>& precedence,
                                              Diagnostics& diagnostics);

// What a hook package load failure does.
enum class HookLoadFailure : std::uint8_t {
  // Returned at once, unchanged.
  Stop,
  // The error-level diagnostic "hook-discover"; the package gives none.
  Report,
};

// Every hook package, tagged with its package's depth and root order; a
// dependency's hooks in the removed schema fail with the notice naming it.
// A dependency's hooks are loaded whatever its filters.
Result<std::vector<hooks::HookPackage>> load_hook_candidates(const std::filesystem::path& project_root,
                                                             const ::kivo::resolve::ResolvedGraph& graph,
                                                             const std::map<std::string, Precedence>& precedence,
                                                             HookLoadFailure failure, Diagnostics& diagnostics);

}  // namespace kivo::compiler::config_entries
