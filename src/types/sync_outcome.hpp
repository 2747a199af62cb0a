#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/item_kind.hpp"

// What the stages of a sync did, as plain values: the sync reports them and
// the lock records them.
namespace kivo::types {

// What a sync did, or in a dry run would do, to one output. The codes are
// stable: the report counts them as installed, updated, removed, skipped, kept.
enum class AppliedActionKind : std::uint8_t {
  Install = 0,
  Overwrite = 1,
  Remove = 2,
  Skip = 3,       // the output was unchanged
  KeepLocal = 4,  // locally modified content was left in place
};

// Whether the action wrote its output: an install or an overwrite.
inline bool writes(AppliedActionKind kind) {
  return kind == AppliedActionKind::Install || kind == AppliedActionKind::Overwrite;
}

// Whether it changed the store: a write or a removal.
inline bool changes_store(AppliedActionKind kind) { return writes(kind) || kind == AppliedActionKind::Remove; }

// One planned output of the canonical store and what happened to it.
struct AppliedAction {
  std::string name;
  ItemKind kind = ItemKind::Agent;
  std::string dest_path;                          // relative to the canonical root, written with '/'
  std::string source;                             // the package's source name; empty for none
  std::optional<std::string> source_checksum;     // install and overwrite only
  std::optional<std::string> installed_checksum;  // what lies in the store after the action, when known
  AppliedActionKind action = AppliedActionKind::Install;

  bool operator==(const AppliedAction&) const = default;
};

// A checksum text paired with the destination it belongs to.
struct TargetOutput {
  std::string dest_path;
  std::string checksum;

  bool operator==(const TargetOutput&) const = default;
};

// What a sync did to one file or folder of a target, a harness
// configuration file included.
enum class TargetFileChangeKind : std::uint8_t { Created, Rewritten, Removed };

struct TargetFileChange {
  std::string target;  // the target directory name, such as ".claude"
  std::string path;    // inside `target`, written with '/'
  std::string what;    // an item kind's display name, "config" or "hook plugin"
  TargetFileChangeKind change = TargetFileChangeKind::Created;

  bool operator==(const TargetFileChange&) const = default;
};

// What the copy into one target directory did.
struct TargetSyncOutcome {
  std::string target;                      // the target directory name, such as ".claude"
  std::vector<std::string> errors;         // one line per failed operation, in order
  std::vector<TargetOutput> outputs;       // every output in place after the pass
  std::vector<std::string> removed_paths;  // outputs that no longer exist
  std::uint64_t synced = 0;                // outputs actually written or rewritten
  std::uint64_t removed = 0;               // outputs actually deleted
  std::vector<TargetFileChange> changes = {};  // what was written or deleted, in order

  bool operator==(const TargetSyncOutcome&) const = default;
};

// One file a harness-native stage wrote (a compiled agent, a configuration
// file), with the canonical output it was made from.
struct NativeOutputRecord {
  std::string canonical_dest;  // the owning item's destination inside ".kivo"
  std::string target_root;     // such as ".claude"
  std::string native_dest;     // the file's destination inside `target_root`
  std::string checksum;        // of what was written

  bool operator==(const NativeOutputRecord&) const = default;
};

// One native agent file a sync keeps in place. A large project has one per
// agent and harness: each refers to its owner's store path by number and
// keeps its checksum as a digest rather than holding texts of its own.
struct NativeAgentFile {
  std::uint32_t owner = 0;       // its owning agent's store path, by place in a list kept beside
  bool written = false;          // whether this run wrote the file, a repair included
  std::string_view target_root;  // such as ".claude": a harness's folder name, never freed
  std::string native_dest;       // the file's destination inside `target_root`
  std::array<unsigned char, 32> checksum{};  // the SHA-256 of what is in place

  bool operator==(const NativeAgentFile&) const = default;
};

}  // namespace kivo::types
