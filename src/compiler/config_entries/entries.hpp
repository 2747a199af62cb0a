#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/config_entries/mcp_server.hpp"
#include "compiler/hooks/hook_package.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "target/config_entry.hpp"

// Config entries as the stage handles them: ownership, what takes part, what
// the lock records, and the permit to write.
namespace kivo::compiler::config_entries {

using target::ConfigEntry;
using target::ConfigEntryPayload;
using target::ConfigEntrySurface;
using target::EntryRecords;

// The source name of the project's own items.
inline constexpr std::string_view k_self_source = "_self";

// The ownership key of every entry.
std::set<std::string> ownership_keys(const std::vector<ConfigEntry>& entries);

// The records of `entries` by ownership key (a later entry of the same key
// replaces an earlier one).
EntryRecords entry_records(const std::vector<ConfigEntry>& entries);

// The lock's records of one target root as `EntryRecords`, and back.
EntryRecords records_from_lock(const std::map<std::string, lock::ConfigEntryRecord>& recorded);
std::map<std::string, lock::ConfigEntryRecord> records_to_lock(const EntryRecords& records);

// Drop, in place and keeping the order of the rest, the dependency items
// whose `visibility` is not exactly "exported"; the project's own stay.
void retain_visible_mcp_servers(std::vector<McpServerDef>& servers);
void retain_visible_hooks(std::vector<hooks::HookPackage>& packages);

// The MCP entry of a definition: its launch fields.
ConfigEntry mcp_entry(const McpServerDef& server);

// "write payload does not match permit surface".
struct SurfaceMismatch {
  std::string message() const;
  std::string_view debug_name() const { return "SurfaceMismatch"; }
};

// The permission to write one target's entries of one surface in this sync.
struct WritePermit {
  std::string target;
  ConfigEntrySurface surface = ConfigEntrySurface::Mcp;

  // Success when every entry of `payload` has this permit's surface.
  Result<void, SurfaceMismatch> admit(const ConfigEntryPayload& payload) const;
};

}  // namespace kivo::compiler::config_entries
