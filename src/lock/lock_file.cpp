/*
 * Builds lock items and their keys, and answers questions about recorded outputs by walking the
 * whole lock. Each walk takes items in map order and outputs in list order; has_output and
 * find_installed_owner stop at the first match, while managed_root_items gathers them all. What a
 * search finds is handed out as an OutputOwner made by owner_from, which copies its texts, so a
 * result stays valid after the lock changes.
 */
#include "lock/lock_file.hpp"

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "types/output_paths.hpp"
#include "types/path_text.hpp"

namespace kivo::lock {

namespace {

}  // namespace

LockedItemV2 LockedItemV2::with_canonical_output(CanonicalCopy copy) {
  LockedItemV2 item;
  item.source = std::move(copy.source);
  item.kind = copy.kind;
  item.version = std::move(copy.version);
  item.source_checksum = std::move(copy.source_checksum);
  item.outputs.push_back(OutputRecord{std::string(paths::StoreLayout::k_root_name), std::move(copy.dest_path),
                                      OutputState::installed(std::move(copy.installed_checksum))});
  return item;
}

std::string item_key(types::ItemKind kind, std::string_view name) {
  return fmt::format("{}/{}", types::display_item_kind(kind), name);
}

// For example, "hooks/pre/fmt" leaves rest "pre/fmt", so scope is "pre", name is "fmt" and the key
// is "hook/fmt@pre".
std::optional<std::string> item_key_for_dest(types::ItemKind kind, std::string_view dest_path) {
  if (kind != types::ItemKind::Hook) {
    return item_key(kind, paths::item_name_from_dest(dest_path, kind));
  }
  // "hooks/{scope}/{name}": a hook's canonical copy is kept once per target.
  constexpr std::string_view k_hooks = "hooks/";
  if (!dest_path.starts_with(k_hooks)) {
    return std::nullopt;
  }
  std::string_view rest = dest_path.substr(k_hooks.size());
  std::size_t slash = rest.find('/');
  // Exactly one '/' may follow the prefix: "hooks/fmt" has none and "hooks/a/b/c" has two, so
  // neither gives a key.
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view scope = rest.substr(0, slash);
  std::string_view name = rest.substr(slash + 1);
  if (scope.empty() || name.empty()) {
    return std::nullopt;
  }
  return fmt::format("hook/{}@{}", name, scope);
}

// A state without an installed checksum gives an empty text here, not a failure. Both searches
// below therefore test is_installed before they call this.
OutputOwner owner_from(const LockedItemV2& item, const OutputRecord& output) {
  const std::string* checksum = output.state.installed_checksum();
  const std::string* upstream = output.state.upstream_checksum();
  return OutputOwner{item.source,
                     item.source_checksum,
                     checksum != nullptr ? *checksum : std::string(),
                     output.dest_path,
                     item.version,
                     item.kind,
                     upstream != nullptr ? std::optional<std::string>(*upstream) : std::nullopt};
}

bool LockFile::has_output(std::string_view target_root, std::string_view dest_path) const {
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      if (types::is_output_at(output, target_root, dest_path)) {
        return true;
      }
    }
  }
  return false;
}

std::optional<OutputOwner> LockFile::find_installed_owner(std::string_view dest_path) const {
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      // The state is tested along with the destination, so a tombstone does not end the search and
      // a later installed output can still be found.
      if (output.state.is_installed() && types::slash_paths_equal(output.dest_path.str(), dest_path)) {
        return owner_from(item, output);
      }
    }
  }
  return std::nullopt;
}

std::vector<std::pair<types::DestPath, OutputOwner>> LockFile::managed_root_items() const {
  std::vector<std::pair<types::DestPath, OutputOwner>> out;
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      if (output.target_root == paths::StoreLayout::k_root_name && output.state.is_installed()) {
        out.emplace_back(output.dest_path, owner_from(item, output));
      }
    }
  }
  return out;
}

}  // namespace kivo::lock
