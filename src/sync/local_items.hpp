#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "types/item_kind.hpp"

namespace kivo::sync {

// One of the project's own items.
struct LocalItem {
  std::string name;  // as discovery reports it
  types::ItemKind kind = types::ItemKind::Agent;
  std::filesystem::path path;  // relative to `root`; "." when `root` is the item
  std::filesystem::path root;  // the project's `.kivo-src`, or the project root
  types::Dialect dialect = types::Dialect::KivoNative;

  bool operator==(const LocalItem&) const = default;
};

// The project's own items, in discovery order: every item of `.kivo-src`
// (discovered as the package `_self`, its dialect taken from its harness
// folders, kivo-native by default), then, when the manifest has a package
// name, the agents and skills of the project root (kivo-native) that
// `.kivo-src` does not already hold; each of those shadowed gets the
// warning `local-shadow`. The project root's hooks, MCP servers and
// bootstrap documents are not listed. A root `SKILL.md` passed over for
// items found deeper gets the warning `root-skill-passed-over`. Nothing in
// `own_outputs` (see `own_output_dirs`) is read. Errors: those of
// discovery, such as two items of one kind and name.
Result<std::vector<LocalItem>> collect_local_items(const std::filesystem::path& project_root,
                                                   const std::optional<std::string>& package_name,
                                                   Diagnostics& diagnostics,
                                                   std::span<const std::filesystem::path> own_outputs);

// Where a sync of the project writes: every target of `settings` and the
// store `.kivo`, resolved as the writes would resolve them. The project's
// items are never read from there, however a folder links to them: that
// would take kivo's installed copy for the source.
std::vector<std::filesystem::path> own_output_dirs(const std::filesystem::path& project_root,
                                                   const config::Settings& settings);

// `AppError::Source` "_local": "local agent path has no file name: {path}",
// for a file item whose path names no file.
AppError local_agent_name_error(const std::filesystem::path& path);

}  // namespace kivo::sync
