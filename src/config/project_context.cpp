#include "config/project_context.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <tuple>

#include "config/managed_root.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "error/command_hint.hpp"
#include "paths/containment.hpp"
#include "paths/store_layout.hpp"

namespace kivo::config {
namespace {

// The canonical form, or the path unchanged when it cannot be made.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

// The system refuses a path that takes more than 40 links to
// resolve (ELOOP), wherever the links stand; so does the project check,
// which would otherwise stop following and take the rest as a plain name.
std::optional<AppError> refuse_link_loop(const std::filesystem::path& path, std::string_view what) {
  std::error_code ec;
  std::ignore = std::filesystem::status(path, ec);  // only the error matters
  if (ec != std::errc::too_many_symbolic_link_levels) {
    return std::nullopt;
  }
  return AppError(AppError::Config{ConfigError::Invalid{
      fmt::format("{} cannot be resolved: {}: {}", what, path.string(), ec.message())}});
}

}  // namespace

Result<ProjectContext> project_context_for_root(const std::filesystem::path& project_root) {
  std::filesystem::path root = canonical_or_same(project_root);
  Result<Config> config = load_config(root);
  if (!config) {
    if (is_missing_manifest(config.error())) {
      return build_project_context(root, paths::StoreLayout(root).root());
    }
    return std::move(config).error();
  }
  KIVO_TRY(ProjectContext context, build_project_context(root, managed_root_dir(root, config->settings)));
  KIVO_TRY_VOID(check_targets_inside(root, config->settings));
  return context;
}

Result<void> check_targets_inside(const std::filesystem::path& project_root, const Settings& settings) {
  std::filesystem::path resolved_root = paths::resolve_as_created(project_root);
  for (const std::string& target : effective_targets(settings)) {
    if (std::optional<AppError> loop = refuse_link_loop(project_root / target, fmt::format("target `{}`", target))) {
      return std::move(*loop);
    }
    std::filesystem::path resolved = paths::resolve_as_created(project_root / target);
    if (!paths::lies_within(resolved, resolved_root)) {
      return AppError::Config{ConfigError::Invalid{
          fmt::format("target `{}` resolves to {} which is outside {}; harness targets must lie inside the project",
                      target, resolved.string(), project_root.string())}};
    }
  }
  return {};
}

Result<ProjectContext> build_project_context(const std::filesystem::path& project_root,
                                             const std::filesystem::path& managed_root) {
  std::filesystem::path root = canonical_or_same(project_root);
  // The store is written by every command that syncs, whichever folder is
  // the managed root.
  for (const std::filesystem::path& folder : {managed_root, paths::StoreLayout(project_root).root()}) {
    std::filesystem::path resolved = paths::resolve_as_created(folder);
    if (!paths::lies_within(resolved, paths::resolve_as_created(project_root))) {
      return AppError::Config{ConfigError::Invalid{fmt::format(
          "{} resolves to {} which is outside {}. The managed root may be a symlink. Use --root to override.",
          folder.string(), resolved.string(), root.string())}};
    }
  }
  return ProjectContext{root, halvoran_managed()};
}

}  // namespace kivo::config
