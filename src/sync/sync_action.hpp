#pragma once

#include <optional>
#include <string>
#include <variant>

#include "sync/planned_item.hpp"
#include "sync/report.hpp"
#include "types/dest_path.hpp"
#include "types/item_kind.hpp"

namespace kivo::sync {

// A canonical output the lock records as installed that the plan no longer
// wants, with what the lock says of it and of its item.
struct OrphanRecord {
  types::DestPath dest;
  std::string source;
  std::optional<std::string> version;
  std::string source_checksum;
  std::string installed_checksum;
  types::ItemKind kind = types::ItemKind::Agent;

  bool operator==(const OrphanRecord&) const = default;
};

// The action decided for one canonical output. The alternatives keep the
// order Install, Overwrite, Skip, Remove, KeepLocal; that order is not the
// one of the applied-action codes, so map through `applied_action_kind`.
struct SyncAction {
  // No usable canonical output at the destination: write it.
  struct Install {
    PlannedItem item;
    bool operator==(const Install&) const = default;
  };
  // Replace the recorded canonical output with the planned content.
  struct Overwrite {
    PlannedItem item;
    bool operator==(const Overwrite&) const = default;
  };
  // Unchanged: nothing is written, the recorded checksum carries over.
  struct Skip {
    std::string installed_checksum;
    std::string name;
    types::ItemKind kind = types::ItemKind::Agent;
    types::DestPath dest;
    std::string source;
    bool operator==(const Skip&) const = default;
  };
  // A recorded canonical output that is no longer planned: delete it.
  struct Remove {
    OrphanRecord record;
    bool operator==(const Remove&) const = default;
  };
  // Content on disk diverged from the lock and stays as it is.
  struct KeepLocal {
    std::string name;
    types::ItemKind kind = types::ItemKind::Agent;
    types::DestPath dest;
    std::string source;
    bool operator==(const KeepLocal&) const = default;
  };

  std::variant<Install, Overwrite, Skip, Remove, KeepLocal> value;

  bool operator==(const SyncAction&) const = default;
};

// The applied-action code of the same name.
AppliedActionKind applied_action_kind(const SyncAction& action);

// The destination the action is about.
const types::DestPath& action_dest(const SyncAction& action);

// The kind of the item the action is about.
types::ItemKind action_kind(const SyncAction& action);

}  // namespace kivo::sync
