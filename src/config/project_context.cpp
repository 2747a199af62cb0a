#include "config/project_context.hpp"

#include <fmt/format.h>

#include "cli/discovery.hpp"
#include "config/command_hint.hpp"

namespace kivo::config {
namespace {

// The canonical form, or the path unchanged when it cannot be made.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

// The absolute form with every existing part resolved. A managed root that
// does not exist yet still compares with its project root on equal terms.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) {
    return path.lexically_normal();
  }
  std::filesystem::path out = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : out;
}

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty()) {
      continue;  // the empty name after a trailing separator
    }
    if (in == inner.end() || *in != *out) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<ProjectContext> project_context_for_root(const std::filesystem::path& project_root) {
  std::filesystem::path root = canonical_or_same(project_root);
  KIVO_TRY(std::filesystem::path managed_root, cli::managed_root_dir(root));
  return build_project_context(root, managed_root);
}

Result<ProjectContext> build_project_context(const std::filesystem::path& project_root,
                                             const std::filesystem::path& managed_root) {
  std::filesystem::path root = canonical_or_same(project_root);
  std::filesystem::path managed = resolved(managed_root);
  if (!lies_within(managed, resolved(root))) {
    return AppError::Config{ConfigError::Invalid{
        fmt::format("{} resolves to {} which is outside {}. The managed root may be a symlink. Use --root to override.",
                    managed_root.string(), managed.string(), root.string())}};
  }
  return ProjectContext{root, halvoran_managed()};
}

}  // namespace kivo::config
