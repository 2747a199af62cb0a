#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/config_entries/mcp_server.hpp"
#include "compiler/hooks/hook_package.hpp"
#include "diagnostic/diagnostic.hpp"
#include "jsonio/value.hpp"
#include "target/config_entry.hpp"

// Which package's entry a target gets when several offer one of the same
// name. Candidates keep their load order (the project's own first, then
// the packages in resolution order); nothing here copies or changes one.
namespace kivo::compiler::config_entries::resolve {

// One event of one hook's compiled fragment for the target.
struct HookEventCandidate {
  std::string event;
  std::vector<jsonio::Value> entries;
  const hooks::HookPackage* package = nullptr;
};

// The winner of each server name among the definitions meant for `target`
// (an empty `targets` list, or one holding the name exactly), in
// server-name order.
std::vector<const McpServerDef*> resolve_mcp_servers(const std::vector<McpServerDef>& servers,
                                                     std::string_view target, Diagnostics& diagnostics);

// The winner of each (event, hook name) pair, in that order.
std::vector<const HookEventCandidate*> resolve_hook_entries(const std::vector<HookEventCandidate>& entries,
                                                            std::string_view target, Diagnostics& diagnostics);

// The winner of each hook name among the packages with a table for
// `target`, in hook-name order.
std::vector<const hooks::HookPackage*> resolve_file_hooks(const std::vector<hooks::HookPackage>& packages,
                                                          std::string_view target, Diagnostics& diagnostics);

// The winner of one non-empty group of candidates of one name: the
// project's own before any package's, then the smaller root order, then the
// source name's bytes; ties keep their order. The losers are reported as
// "config-entry-collision" warnings, except when the winner is the only
// candidate of the project's own, which overrides silently. `label` is
// "hook event `{event}`" for hook event entries.
const HookEventCandidate* detect_collisions(const std::vector<const HookEventCandidate*>& group,
                                            std::string_view target, std::string_view label,
                                            Diagnostics& diagnostics);
// The same for servers ("MCP server") and for file hooks ("file hook").
const McpServerDef* detect_mcp_collisions(const std::vector<const McpServerDef*>& group, std::string_view target,
                                          Diagnostics& diagnostics);
const hooks::HookPackage* detect_file_hook_collisions(const std::vector<const hooks::HookPackage*>& group,
                                                      std::string_view target, Diagnostics& diagnostics);

// Puts a target's winning hook entries into their final order: by the hook
// package's depth, root order and `order`, then the hook name, then the
// event, stably.
void order_hook_entries(std::vector<const HookEventCandidate*>& winners);

// The hook entry of a winner.
target::ConfigEntry hook_entry(const HookEventCandidate& candidate);

}  // namespace kivo::compiler::config_entries::resolve
