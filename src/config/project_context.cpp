#include "config/project_context.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/discovery.hpp"
#include "config/command_hint.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"

namespace kivo::config {
namespace {

// Past this many links the system refuses the path itself (ELOOP).
constexpr int k_max_link_hops = 40;

// The canonical form, or the path unchanged when it cannot be made.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

// Queues the components of `path` so that the first comes out first.
void push_components(std::vector<std::filesystem::path>& pending, const std::filesystem::path& path) {
  std::filesystem::path relative = path.relative_path();
  std::vector<std::filesystem::path> names(relative.begin(), relative.end());
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

// The system refuses a path that takes more than `k_max_link_hops` links to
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

std::filesystem::path resolve_as_created(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      return path.lexically_normal();
    }
    absolute = cwd / path;
  }
  std::vector<std::filesystem::path> pending;
  push_components(pending, absolute);
  std::filesystem::path result = absolute.root_path();
  // While true, `result` exists and holds no link, "." or "..": its parent
  // is the real one.
  bool existing = true;
  int hops = 0;
  while (!pending.empty()) {
    std::filesystem::path name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      // Below `result` nothing exists yet: the name ".." leaves was made by
      // the same creation, so it is undone by name.
      result = result.parent_path();
      if (!existing) {
        std::error_code ec;
        existing = std::filesystem::exists(std::filesystem::symlink_status(result, ec));
      }
      continue;
    }
    std::filesystem::path next = result / name;
    if (!existing) {
      result = std::move(next);
      continue;
    }
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::symlink_status(next, ec);
    if (ec || !std::filesystem::exists(status)) {
      result = std::move(next);
      existing = false;
      continue;
    }
    if (std::filesystem::is_symlink(status) && hops < k_max_link_hops) {
      std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (!ec) {
        ++hops;
        // A dangling link is followed too: creating through it would land
        // where it points.
        if (target.is_absolute()) {
          result = target.root_path();
        }
        push_components(pending, target);
        continue;
      }
    }
    result = std::move(next);
  }
  return result;
}

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto in = inner.begin();
  for (const std::filesystem::path& name : outer) {
    if (name.empty()) {
      continue;  // the empty name after a trailing separator
    }
    while (in != inner.end() && in->empty()) {
      ++in;
    }
    if (in == inner.end() || *in != name) {
      return false;
    }
    ++in;
  }
  return true;
}

Result<ProjectContext> project_context_for_root(const std::filesystem::path& project_root) {
  std::filesystem::path root = canonical_or_same(project_root);
  Result<Config> config = load_config(root);
  if (!config) {
    const auto* config_error = config.error().get_if<AppError::Config>();
    if (config_error != nullptr && std::holds_alternative<ConfigError::NotFound>(config_error->error.value)) {
      return build_project_context(root, root / ".kivo");
    }
    return std::move(config).error();
  }
  KIVO_TRY(ProjectContext context, build_project_context(root, cli::managed_root_dir(root, config->settings)));
  KIVO_TRY_VOID(check_targets_inside(root, config->settings));
  return context;
}

Result<void> check_targets_inside(const std::filesystem::path& project_root, const Settings& settings) {
  std::filesystem::path resolved_root = resolve_as_created(project_root);
  for (const std::string& target : effective_targets(settings)) {
    if (std::optional<AppError> loop = refuse_link_loop(project_root / target, fmt::format("target `{}`", target))) {
      return std::move(*loop);
    }
    std::filesystem::path resolved = resolve_as_created(project_root / target);
    if (!lies_within(resolved, resolved_root)) {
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
  std::filesystem::path managed = resolve_as_created(managed_root);
  if (!lies_within(managed, resolve_as_created(project_root))) {
    return AppError::Config{ConfigError::Invalid{
        fmt::format("{} resolves to {} which is outside {}. The managed root may be a symlink. Use --root to override.",
                    managed_root.string(), managed.string(), root.string())}};
  }
  return ProjectContext{root, halvoran_managed()};
}

}  // namespace kivo::config
