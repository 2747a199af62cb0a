#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "types/dest_path.hpp"

namespace kivo::types {

// Whether an output is in place, with the checksum of what was written, or
// a tombstone that a later sync removes from disk.
struct OutputState {
  struct Installed {
    // Any text as read; empty checksums are refused where locks are built.
    std::string installed_checksum;
    // Set by an accepted edit (`kivo resolve`) only: the checksum of what
    // the sync had installed, so that the next sync tells the accepted edit
    // from a change upstream.
    std::optional<std::string> upstream_checksum;
    bool operator==(const Installed&) const = default;
  };
  struct PendingDeletion {
    bool operator==(const PendingDeletion&) const = default;
  };

  // Variant order is the stored tag order: "installed", "pending-deletion".
  std::variant<Installed, PendingDeletion> value = PendingDeletion{};

  static OutputState installed(std::string checksum) { return OutputState{Installed{std::move(checksum), {}}}; }
  static OutputState pending_deletion() { return OutputState{PendingDeletion{}}; }

  bool is_installed() const { return std::holds_alternative<Installed>(value); }
  // The checksum of an installed output, null for a tombstone.
  const std::string* installed_checksum() const {
    const Installed* installed = std::get_if<Installed>(&value);
    return installed == nullptr ? nullptr : &installed->installed_checksum;
  }
  // The upstream checksum of an installed output with an accepted edit.
  const std::string* upstream_checksum() const {
    const Installed* installed = std::get_if<Installed>(&value);
    return installed == nullptr || !installed->upstream_checksum ? nullptr : &*installed->upstream_checksum;
  }

  bool operator==(const OutputState&) const = default;
};

// One output placed for a locked item. Its identity is the pair (target
// root, destination): roots compare byte for byte, destinations with
// `slash_paths_equal`.
struct OutputRecord {
  // ".kivo" for the canonical store, or a harness target such as ".claude";
  // taken as written, never validated on read.
  std::string target_root;
  DestPath dest_path;
  OutputState state;

  bool operator==(const OutputRecord&) const = default;
};

}  // namespace kivo::types
