#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "target/config_entry.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/ordered_map.hpp"

// MCP server definitions: the directories under a package root's `mcp`
// folder that hold an `mcp.toml`.
namespace kivo::compiler::config_entries {

using target::EnvRef;

// One loaded server.
struct McpServerDef {
  std::string name;  // the file's `name`, else the directory's
  std::string command;
  std::vector<std::string> args;
  types::OrderedMap<EnvRef> env;  // file order
  std::string visibility = "local";
  std::vector<std::string> targets;  // empty: every target of the project
  std::string source;                // "_self" for the project's own servers
  std::uint64_t root_order = 0;      // the collision precedence; 0 for "_self"

  bool operator==(const McpServerDef&) const = default;
};

// `mcp.toml` as a record ("struct McpServerDef"; unknown keys ignored;
// `command` required). `name`, `source` and `root_order` are left to the
// loader when the file has no `name`.
tomlio::TomlResult<McpServerDef> read_mcp_server_def(const tomlio::Value& value);

// One `env` value: a table tagged by `from` ("internally tagged enum
// EnvRef"); `from = "env"` with a string `var` ("struct variant
// EnvRef::Env"). Other keys are ignored.
tomlio::TomlResult<EnvRef> read_env_ref(const tomlio::Value& value);

// The servers of the package root `root`, by directory name, tagged with
// `source` and `root_order`. No `mcp` folder means none. Entries that are
// not directories, hidden ones and ones without a regular `mcp.toml` are
// passed over. The first bad server fails the whole load: an unreadable
// folder or file, or one linked from outside the root, is the generic I/O
// error; a bad file is the configuration error "failed to parse {}: {}".
Result<std::vector<McpServerDef>> load_mcp_servers(const std::filesystem::path& root, std::string_view source,
                                                   std::uint64_t root_order);

// One warning "mcp-env-missing" per environment reference whose variable is
// unset or not UTF-8 in this process. A variable set to "" is fine.
void check_mcp_env(const std::vector<McpServerDef>& servers, Diagnostics& diagnostics);

}  // namespace kivo::compiler::config_entries
