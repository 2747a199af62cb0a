#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lock/output_record.hpp"
#include "models/alias.hpp"
#include "types/dest_path.hpp"
#include "types/item_kind.hpp"
#include "types/ordered_map.hpp"

namespace kivo::types {
struct NativeOutputRecord;
}  // namespace kivo::types

// The model of `kivo.lock`: what the last sync settled, per dependency, per
// installed item with its outputs, per configuration entry, and the model
// aliases the dependency packages declare.
namespace kivo::lock {

// The version every lock in memory and every lock written has.
inline constexpr std::uint32_t k_lock_version = 3;

// The resolved source of one dependency; every field as recorded.
struct LockedSource {
  // The repository URL of a git or GitHub source.
  std::optional<std::string> url;
  // The directory of a local path source ("." for "_self").
  std::optional<std::string> path;
  std::optional<types::SourceSubpath> subpath;
  std::optional<std::string> version;
  std::optional<std::string> commit;

  bool operator==(const LockedSource&) const = default;
};

// The values of one planned write of the canonical store, as the journal
// and the recovery have them.
struct CanonicalCopy {
  std::string source;
  types::ItemKind kind = types::ItemKind::Agent;
  std::optional<std::string> version;
  std::string source_checksum;
  types::DestPath dest_path;
  std::string installed_checksum;

  bool operator==(const CanonicalCopy&) const = default;
};

// One installed item. Its name lives only in its key ("{display kind}/{name}").
struct LockedItemV2 {
  // A key of `dependencies`, "_self", or empty when the sync named no source.
  std::string source;
  types::ItemKind kind = types::ItemKind::Agent;
  std::optional<std::string> version;
  std::string source_checksum;
  // The canonical copy under ".kivo" and the harness copies, in list order.
  std::vector<OutputRecord> outputs;

  // An item with exactly one output: ".kivo", the copy's destination,
  // installed with its checksum.
  static LockedItemV2 with_canonical_output(CanonicalCopy copy);
  // A deep copy, tombstones included.
  LockedItemV2 clone() const { return *this; }

  bool operator==(const LockedItemV2&) const = default;
};

// One configuration entry written into a harness configuration file.
struct ConfigEntryRecord {
  // A hook entry's JSON values as one compact array; absent for MCP servers.
  std::optional<std::string> emitted_json;

  bool operator==(const ConfigEntryRecord&) const = default;
};

// Target root, then ownership key ("mcp:{}", "hook:{}:{}"), in byte order.
using ConfigEntries = std::map<std::string, std::map<std::string, ConfigEntryRecord>>;

// The item that owns an installed output, copied out of the lock.
struct OutputOwner {
  std::string source;
  std::string source_checksum;
  std::string installed_checksum;
  types::DestPath dest_path;
  std::optional<std::string> version;
  types::ItemKind kind = types::ItemKind::Agent;
  // What the sync had installed before an accepted edit; none without one.
  std::optional<std::string> upstream_checksum;

  bool operator==(const OutputOwner&) const = default;
};

// (target root, destination) of an output, as the stages name what they
// removed or dealt with. Roots compare byte for byte, destinations with
// `slash_paths_equal`.
using OutputIdentity = std::pair<std::string, std::string>;

struct LockFile {
  std::uint32_t version = k_lock_version;
  // Insertion-ordered; the writer sorts them by key.
  types::OrderedMap<LockedSource> dependencies;
  types::OrderedMap<LockedItemV2> items;
  ConfigEntries config_entries;
  models::AliasTable dependency_model_aliases;

  // Version 3, every map empty: the lock of a project never synced.
  static LockFile empty() { return LockFile{}; }

  // Whether any item records an output with this identity, in any state.
  bool has_output(std::string_view target_root, std::string_view dest_path) const;
  // The first installed output, in item and list order, whose destination
  // equals `dest_path` (under `slash_paths_equal`) in any target root.
  std::optional<OutputOwner> find_installed_owner(std::string_view dest_path) const;
  // Every installed output under ".kivo" exactly, in item and list order.
  std::vector<std::pair<types::DestPath, OutputOwner>> managed_root_items() const;

  // Forgets every output with one of these identities, in any item and
  // state, then drops the items left without outputs.
  void remove_outputs(std::span<const OutputIdentity> pairs);
  // Every output, in any state, of a target root that is neither ".kivo"
  // nor one of `targets`, in item and list order.
  std::vector<OutputIdentity> outputs_outside(std::span<const std::string> targets) const;
  // Whether recording `record` changes the lock: true unless the first
  // output at its (target root, native destination), in item and list order,
  // is installed with the same checksum.
  bool output_differs(const types::NativeOutputRecord& record) const;

  bool operator==(const LockFile&) const = default;
};

// "{display kind}/{name}", the key of an item in `LockFile::items`.
std::string item_key(types::ItemKind kind, std::string_view name);

// The key of the item whose canonical output lies at `dest_path` (written
// with '/'), as the write journal keys it: "hook/{name}@{scope}" for a hook
// at "hooks/{scope}/{name}", `item_key` with the name `item_name_from_dest`
// derives for every other kind. None for a hook destination of another shape.
std::optional<std::string> item_key_for_dest(types::ItemKind kind, std::string_view dest_path);

// The owner record of `output`, an installed output of `item`.
OutputOwner owner_from(const LockedItemV2& item, const OutputRecord& output);

}  // namespace kivo::lock
