/*
 * Tells whether something stands at a path and pushes the warnings for local content that no
 * installed-content claim covers. The two warning functions only append to the caller's
 * `Diagnostics`; the file itself is handled elsewhere. `collision_item` goes the other way and
 * recovers the item path from the finished message text, so the wording written by
 * `unmanaged_collision` and the markers searched for there must change together.
 */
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

namespace {

// Begins with the backtick that closes the item path, which is why the format string in
// `unmanaged_collision` has none after the item.
constexpr std::string_view k_collision_item_end = "` exists locally but has no installed-content claim";

}  // namespace

void unmanaged_adopted_diagnostic(std::string_view target_root, std::string_view item_path, Diagnostics& diagnostics) {
  diagnostic::push_warning(diagnostics, "target-unmanaged-adopted",
                           fmt::format("target `{}` item `{}` existed but had no installed-content claim; adopting "
                                       "with `--force`: replaced with the package's copy, no backup kept",
                                       target_root, item_path));
}

void unmanaged_collision(std::string_view target_root, std::string_view item_path, CollisionAdvice advice,
                         Diagnostics& diagnostics) {
  std::string command = advice == CollisionAdvice::Link ? fmt::format("kivo link {} --force", target_root)
                                                        : std::string("kivo sync --force");
  diagnostic::push_warning(diagnostics, "target-unmanaged-collision",
                           fmt::format("target `{}` item `{}{} (preserved local content; run `{}` to adopt); "
                                       "`--force` replaces it with the package's copy and keeps no backup",
                                       target_root, item_path, k_collision_item_end, config::command_hint(command)));
}

std::optional<std::string> collision_item(const Diagnostic& diagnostic) {
  if (diagnostic.code != "target-unmanaged-collision") {
    return std::nullopt;
  }
  constexpr std::string_view k_item = "` item `";
  std::string_view message = diagnostic.message;
  std::size_t start = message.find(k_item);
  // Searched from the back, so an item path that itself holds this phrase is not cut short.
  std::size_t end = message.rfind(k_collision_item_end);
  // The last test keeps `end - start` from wrapping below zero; an empty item path passes it and
  // gives an empty string, not none.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start + k_item.size()) {
    return std::nullopt;
  }
  start += k_item.size();
  return std::string(message.substr(start, end - start));
}

}  // namespace kivo::target
