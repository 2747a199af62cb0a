#include "target/unmanaged.hpp"

#include <fmt/format.h>

#include <system_error>

#include "error/command_hint.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::target {

bool path_exists(const std::filesystem::path& path) {
  // Both calls report every failure as `missing`.
  std::error_code error;
  return platform::fs::stat_entry(path, error).kind != platform::fs::EntryKind::missing ||
         platform::fs::lstat_entry(path, error).kind != platform::fs::EntryKind::missing;
}

void unmanaged_adopted_diagnostic(std::string_view target_root, std::string_view item_path, Diagnostics& diagnostics) {
  diagnostic::push_warning(
      diagnostics, "target-unmanaged-adopted",
      fmt::format("target `{}` item `{}` existed but had no installed-content claim; adopting with `--force`",
                  target_root, item_path));
}

void unmanaged_collision(std::string_view target_root, std::string_view item_path, CollisionAdvice advice,
                         Diagnostics& diagnostics) {
  std::string command = advice == CollisionAdvice::Link ? fmt::format("kivo link {} --force", target_root)
                                                        : std::string("kivo sync --force");
  diagnostic::push_warning(diagnostics, "target-unmanaged-collision",
                           fmt::format("target `{}` item `{}` exists locally but has no installed-content claim "
                                       "(preserved local content; run `{}` to adopt)",
                                       target_root, item_path, error::command_hint(command)));
}

}  // namespace kivo::target
