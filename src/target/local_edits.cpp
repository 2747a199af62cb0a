/*
 * Tells whether an installed copy still matches a checksum recorded for it, and words the warning
 * for a copy that is kept. The check itself changes nothing and reports nothing; acting on the
 * answer is up to the caller.
 */
#include "target/local_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "hash/checksum.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::target {

bool holds_local_edits(const std::filesystem::path& path, std::span<const std::string> recorded) {
  if (recorded.empty()) {
    return false;
  }
  std::error_code error;
  const platform::fs::EntryKind kind = platform::fs::lstat_entry(path, error).kind;
  // A failed lstat is not taken for a missing path; it falls through to the checksum, where
  // failing to hash counts as an edit.
  if (!error && (kind == platform::fs::EntryKind::missing || kind == platform::fs::EntryKind::link)) {
    return false;
  }
  // A folder as a folder, a file as a file, whatever the item's kind: a
  // hook's plugin file is a file.
  std::optional<std::string> checksum = hash::installed_checksum(path);
  return !checksum || std::find(recorded.begin(), recorded.end(), *checksum) == recorded.end();
}

void kept_edited_copy(std::string_view target_root, std::string_view item_path, Diagnostics& diagnostics) {
  diagnostic::push_warning(diagnostics, "target-divergent",
                           fmt::format("target `{}` item `{}` diverged from kivo.lock checksum; preserving local "
                                       "content, which kivo no longer manages",
                                       target_root, item_path));
}

}  // namespace kivo::target
