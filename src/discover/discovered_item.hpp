#pragma once

#include <filesystem>
#include <string>

#include "types/item_kind.hpp"

namespace kivo::discover {

// One installable item of a package.
struct DiscoveredItem {
  types::ItemKind kind = types::ItemKind::Agent;  // never an MCP server
  // An agent's file stem, a skill's or bootstrap document's directory name,
  // a hook's `name` from its `hook.toml` (else its directory name); empty
  // when that name is not UTF-8.
  std::string name;
  // The item's file or directory relative to the package root, rebuilt
  // component by component; "." for a skill at the root.
  std::filesystem::path path;

  bool operator==(const DiscoveredItem&) const = default;
};

}  // namespace kivo::discover
