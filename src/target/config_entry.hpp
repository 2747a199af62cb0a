#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jsonio/value.hpp"
#include "types/ordered_map.hpp"

// The records in which MCP server and hook entries travel from the
// config-entry stage to the harness adapters, and in which the lock file
// remembers what was written.
namespace kivo::target {

// Where a harness takes the value of one environment variable of an MCP
// server from when it starts the server.
struct EnvRef {
  // The environment variable `var` of the harness's own process.
  struct Env {
    std::string var;
    bool operator==(const Env&) const = default;
  };

  std::variant<Env> value;
  bool operator==(const EnvRef&) const = default;
};

// The two kinds of entries; groups of entries are ordered MCP first.
enum class ConfigEntrySurface : std::uint8_t { Mcp, Hook };

// "Mcp" or "Hook".
std::string_view debug_name(ConfigEntrySurface surface);

// A recorded ownership key belongs to the hook surface when it begins with
// the five bytes "hook:"; every other key (even "hook" or "hooks:x") is MCP.
ConfigEntrySurface surface_of_key(std::string_view key);

// One entry desired in one target. It carries no source package: which
// package provides it is settled before it is built.
struct ConfigEntry {
  struct Mcp {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    types::OrderedMap<EnvRef> env;  // the definition's order
    bool operator==(const Mcp&) const = default;
  };
  // One event of one hook's compiled fragment.
  struct Hook {
    std::string hook;
    std::string event;
    std::vector<jsonio::Value> entries;  // fragment order
    bool operator==(const Hook&) const = default;
  };

  std::variant<Mcp, Hook> value;

  ConfigEntrySurface surface() const;
  // "mcp:{name}" or "hook:{event}:{hook}": the name of the entry across syncs.
  std::string ownership_key() const;

  bool operator==(const ConfigEntry&) const = default;
};

// Per ownership key of one target, the text recorded for the entry: the
// emitted JSON of a hook entry, none for an MCP entry.
using EntryRecords = std::map<std::string, std::optional<std::string>>;

// The compact, key-sorted JSON text of a hook entry's `entries` list, as it
// is recorded and compared; none when it cannot be produced (a string that
// is not UTF-8).
std::optional<std::string> emitted_json(const std::vector<jsonio::Value>& entries);

// What the records keep of `entry`: `emitted_json` of a hook entry's
// entries, none for an MCP entry.
std::optional<std::string> entry_record(const ConfigEntry& entry);

// What an adapter is asked to write: entries of one surface, in the order
// the stage fixed, for the target root `target` (".claude").
struct ConfigEntryPayload {
  std::vector<ConfigEntry> entries;
  std::string target;
};

// What the write of one target's entries needs besides the entries.
struct ConfigWriteOptions {
  // The ownership keys the lock records for the target. A server that a
  // file already holds under a name whose "mcp:" key is not among them is
  // the user's own.
  std::set<std::string> recorded_keys;
  // Take over the user's own servers of the same name.
  bool force = false;
};

// What a write did.
struct ConfigWriteOutcome {
  // The configuration files brought up to date, the MCP file first.
  std::vector<std::filesystem::path> written;
  // Servers left as the user wrote them (no force): not the payload's, and
  // not to be recorded as owned.
  std::vector<std::string> kept_servers;
  // The user's servers replaced under force. A user's server identical to
  // the payload's is neither kept nor taken over: it simply counts as ours.
  std::vector<std::string> adopted_servers;
};

// What an adapter is asked to remove from the target root `target`: the
// entries of `keys`, with the records of every entry recorded for that
// target and surface, against which an entry found in a file is compared.
struct StaleEntrySet {
  std::string target;
  std::set<std::string> keys;
  EntryRecords records;
  ConfigEntrySurface surface = ConfigEntrySurface::Mcp;
};

// A removal that did not complete: the message of the error that stopped
// it and the records whose removal is not confirmed, which stay owned.
struct ConfigRemovalFailure {
  std::string message;
  EntryRecords records;
};

}  // namespace kivo::target
