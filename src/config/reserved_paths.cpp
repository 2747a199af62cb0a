/*
 * Builds the list of paths to leave out when a skill is staged, relative to the skill folder. It
 * starts from fixed names, adds the root folders when skill and project root are the same
 * directory, then tests the targets, first as text and then with links resolved. Both directories
 * are made canonical beforehand, because the containment test compares path components and never
 * asks the file system.
 */
#include "config/reserved_paths.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "error/app_error.hpp"
#include "fs/dir_copy.hpp"

namespace kivo::config {

namespace {

namespace stdfs = std::filesystem;

// The folders a project root holds for its own items and for the harnesses.
constexpr std::array<std::string_view, 7> k_root_folders = {".kivo-src", ".agents", ".claude", ".codex",
                                                            ".pi",        ".opencode", ".cursor"};

// `path` below `base`, compared component by component; none unless `path`
// lies strictly inside `base`.
std::optional<stdfs::path> reserved_part_below(const stdfs::path& path, const stdfs::path& base) {
  // With base `/p/skills`, the path `/p/skills/out` leaves `out` over, while `/p/skills2` differs
  // at the second name and so is not inside.
  auto [base_end, path_at] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  if (base_end != base.end() || path_at == path.end()) {
    return std::nullopt;
  }
  stdfs::path rest;
  for (; path_at != path.end(); ++path_at) {
    // A trailing slash yields an empty last component. Skipping it turns `/p/out/` below `/p` into
    // `out`, and leaves nothing of `/p/`, which then counts as the base itself.
    if (!path_at->empty()) {
      rest /= *path_at;
    }
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  return rest;
}

}  // namespace

Result<std::vector<stdfs::path>> reserved_project_paths(const stdfs::path& project_root, const stdfs::path& skill_dir,
                                                        std::span<const std::string> targets) {
  std::vector<stdfs::path> reserved(fs::k_protected_project_names.begin(), fs::k_protected_project_names.end());
  std::error_code error;
  stdfs::path skill = stdfs::canonical(skill_dir, error);
  if (error) {
    return error::io_error(error);
  }
  stdfs::path root = stdfs::canonical(project_root, error);
  if (error) {
    return error::io_error(error);
  }
  if (std::equal(skill.begin(), skill.end(), root.begin(), root.end())) {
    reserved.insert(reserved.end(), k_root_folders.begin(), k_root_folders.end());
  }
  for (const std::string& target : targets) {
    stdfs::path lexical = stdfs::absolute(root / target, error);
    if (error) {
      return error::io_error(error);
    }
    lexical = lexical.lexically_normal();
    if (auto part = reserved_part_below(lexical, skill)) {
      reserved.push_back(std::move(*part));
    }
    // A target that does not exist yet has no canonical form. That is not a failure here: its
    // written form has already been tested above.
    stdfs::path resolved = stdfs::canonical(lexical, error);
    if (error) {
      error.clear();
      continue;
    }
    // Catches a target that is outside by name but inside through a link: with the skill at
    // `/p/s`, a `/p/out` linking to `/p/s/gen` adds `gen`.
    if (auto part = reserved_part_below(resolved, skill)) {
      reserved.push_back(std::move(*part));
    }
  }
  return reserved;
}

}  // namespace kivo::config
