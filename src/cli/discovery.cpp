#include "cli/discovery.hpp"

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kivo::cli {
namespace {

// The harnesses' output directories: a user who points `--root` at one
// means the project above it.
constexpr std::array<std::string_view, 6> k_output_dirs = {".pi",     ".codex",  ".agents",
                                                           ".claude", ".cursor", ".opencode"};

// The last name of `path`, ignoring trailing separators and "." components;
// none for a root or a path ending in "..".
std::optional<std::string> last_name(const std::string& path) {
  std::vector<std::string_view> names;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (names.empty() || names.back() == "..") {
    return std::nullopt;
  }
  return std::string(names.back());
}

std::optional<AppError> refuse_output_dir(const std::filesystem::path& root) {
  std::optional<std::string> name = last_name(root.string());
  if (!name) {
    return std::nullopt;
  }
  for (std::string_view dir : k_output_dirs) {
    if (*name == dir) {
      std::string message = "`--root " + *name + "` looks like a managed output directory.\n";
      message += "  --root takes the project root (containing kivo.toml), not the output directory.\n";
      message += "  Try: kivo init  (auto-detects project root)\n";
      message += "  Or:  kivo init " + *name + "  (specify output directory name)";
      return AppError(AppError::Config{ConfigError::Invalid{std::move(message)}});
    }
  }
  return std::nullopt;
}

// Anything whose metadata can be read counts, a directory included. A
// manifest that is there but cannot be looked at (a broken or looping link,
// a folder that cannot be searched) stops the search: walking on would
// silently pick an enclosing project.
Result<bool> has_manifest(const std::filesystem::path& dir) {
  std::filesystem::path manifest = dir / "kivo.toml";
  std::error_code ec;
  std::filesystem::file_status entry = std::filesystem::symlink_status(manifest, ec);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return false;
  }
  if (ec) {
    return error::io_error("read metadata", manifest, ec);
  }
  if (!std::filesystem::is_symlink(entry)) {
    return true;
  }
  std::ignore = std::filesystem::status(manifest, ec);  // only the error matters
  if (ec == std::errc::no_such_file_or_directory) {
    return AppError::Io{"read metadata", manifest, ec, "broken symlink: " + manifest.string()};
  }
  if (ec) {
    return error::io_error("read metadata", manifest, ec);
  }
  return true;
}

}  // namespace

Result<config::ProjectContext> find_project_root(const std::optional<std::filesystem::path>& root) {
  std::filesystem::path start;
  if (root) {
    if (std::optional<AppError> refusal = refuse_output_dir(*root)) {
      return std::move(*refusal);
    }
    start = *root;
  } else {
    std::error_code ec;
    start = std::filesystem::current_path(ec);
    if (ec) {
      return error::io_error(ec);
    }
  }
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(start, ec);
  if (ec) {
    // A path that does not exist is searched as written, but from where it
    // lies: a relative one would otherwise run out of names before reaching
    // the folders above the current one.
    dir = std::filesystem::absolute(start, ec);
    if (ec) {
      dir = start;
    }
  }
  for (;;) {
    KIVO_TRY(bool found, has_manifest(dir));
    if (found) {
      return config::project_context_for_root(dir);
    }
    std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) {
      break;
    }
    dir = std::move(parent);
  }
  return AppError::Config{ConfigError::NoProject{start}};
}

}  // namespace kivo::cli
