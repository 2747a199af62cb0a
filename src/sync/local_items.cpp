#include "sync/local_items.hpp"

#include "discover/discover.hpp"
#include "types/harness.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kivo::sync {
namespace {

Result<std::vector<discover::DiscoveredItem>> discover_items(const std::filesystem::path& root,
                                                             const std::string& name) {
  KIVO_TRY(std::vector<discover::DiscoveredItem> raw, discover::from_manifest(root, name));
  return discover::build_item_list(name, std::move(raw));
}

}  // namespace

Result<std::vector<LocalItem>> collect_local_items(const std::filesystem::path& project_root,
                                                   const std::optional<std::string>& package_name,
                                                   Diagnostics& diagnostics) {
  std::filesystem::path local_root = project_root / ".kivo-src";
  types::Dialect dialect = types::detect_dialect(std::nullopt, local_root, types::Dialect::KivoNative);
  KIVO_TRY(std::vector<discover::DiscoveredItem> own, discover_items(local_root, "_self"));
  std::vector<LocalItem> items;
  items.reserve(own.size());
  for (discover::DiscoveredItem& item : own) {
    items.push_back(LocalItem{std::move(item.name), item.kind, std::move(item.path), local_root, dialect});
  }
  if (!package_name) {
    return items;
  }
  KIVO_TRY(std::vector<discover::DiscoveredItem> root_items, discover_items(project_root, *package_name));
  std::size_t from_local_root = items.size();
  for (discover::DiscoveredItem& item : root_items) {
    if (item.kind != types::ItemKind::Agent && item.kind != types::ItemKind::Skill) {
      continue;
    }
    auto end = items.begin() + static_cast<std::ptrdiff_t>(from_local_root);
    auto shadowing = std::find_if(items.begin(), end, [&](const LocalItem& own_item) {
      return own_item.kind == item.kind && own_item.name == item.name;
    });
    if (shadowing != end) {
      diagnostic::push_warning(diagnostics, "local-shadow",
                               fmt::format("self {} `{}` at `{}` shadows package source `{}`",
                                           types::display_item_kind(item.kind), item.name,
                                           (shadowing->root / shadowing->path).string(),
                                           (project_root / item.path).string()));
      continue;
    }
    items.push_back(LocalItem{std::move(item.name), item.kind, std::move(item.path), project_root,
                              types::Dialect::KivoNative});
  }
  return items;
}

AppError local_agent_name_error(const std::filesystem::path& path) {
  return AppError::Source{"_local", fmt::format("local agent path has no file name: {}", path.string())};
}

}  // namespace kivo::sync
