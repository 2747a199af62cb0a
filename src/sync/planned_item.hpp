#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "types/dest_path.hpp"
#include "types/item_kind.hpp"
#include "types/ordered_map.hpp"

namespace kivo::sync {

// The source name of the project's own items and hooks.
inline constexpr std::string_view k_self_source = "_self";

// One planned output of the canonical store `.kivo/`.
struct PlannedItem {
  // The name it is installed under, after renames; "{hook}@{target}" for a
  // target-scoped hook.
  std::string name;
  types::ItemKind kind = types::ItemKind::Agent;
  // The providing dependency, or `k_self_source`.
  std::string source;
  // The file or directory the content is copied from. Kept as text: a plan
  // holds one per item, and a path holds a list of its components besides.
  std::string staged_path;
  // Relative to `.kivo/`.
  types::DestPath dest;
  // "sha256:" checksum of the content at `staged_path`.
  std::string source_checksum;
  // Replaces the bytes at `staged_path` when set: an agent whose references
  // were rewritten.
  std::optional<std::string> content;
  // A skill that is its package's root: copied and hashed without the
  // protected project names.
  bool exclude_reserved = false;

  bool operator==(const PlannedItem&) const = default;
};

// Planned outputs by destination text, in plan order.
using PlannedItems = types::OrderedMap<PlannedItem>;

// True when the path is exactly one "." component, with or without a
// trailing separator; an empty path is not.
bool is_current_dir(const std::filesystem::path& path);

}  // namespace kivo::sync
