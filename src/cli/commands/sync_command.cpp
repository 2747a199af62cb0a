#include "cli/commands/sync_command.hpp"

#include <system_error>

namespace kivo::cli::sync_command {
namespace {

namespace stdfs = std::filesystem;

// Both sides as the file system reaches them, so that a link in either
// spelling does not make one directory look like two.
bool stored_path_same_dir(const stdfs::path& a, const stdfs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  stdfs::path canonical_a = stdfs::weakly_canonical(a, ec_a);
  stdfs::path canonical_b = stdfs::weakly_canonical(b, ec_b);
  if (ec_a || ec_b) {
    return a.lexically_normal() == b.lexically_normal();
  }
  return canonical_a == canonical_b;
}

}  // namespace

int exit_code(const sync::SyncReport& report) {
  if (report.recovery_halt) {
    return 2;
  }
  return sync::target_copy_failed(report) ? 1 : 0;
}

stdfs::path as_stored_path(const stdfs::path& typed, const stdfs::path& project_root, const stdfs::path& current_dir) {
  if (typed.empty() || typed.is_absolute() || stored_path_same_dir(current_dir, project_root)) {
    return typed;
  }
  // Lexically, so that the text keeps the steps the user typed rather than
  // where links in it lead today. The current directory is a real path
  // already (the system resolves it), so its own ".." steps are sound.
  stdfs::path absolute = (current_dir / typed).lexically_normal();
  std::error_code ec;
  stdfs::path root = stdfs::weakly_canonical(project_root, ec);
  root = (ec ? project_root : root).lexically_normal();
  stdfs::path relative = absolute.lexically_relative(root);
  if (relative.empty()) {
    return typed;
  }
  // "a/.." normalises to "a/"; the stored text names the folder without
  // the separator.
  if (!relative.has_filename() && relative.has_parent_path()) {
    relative = relative.parent_path();
  }
  return relative;
}

stdfs::path as_stored_path(const stdfs::path& typed, const stdfs::path& project_root) {
  std::error_code ec;
  stdfs::path current = stdfs::current_path(ec);
  if (ec) {
    return typed;
  }
  return as_stored_path(typed, project_root, current);
}

}  // namespace kivo::cli::sync_command
