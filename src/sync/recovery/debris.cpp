/*
 * Clears away the temporary entries and swap backups that a killed write leaves behind.
 * `remove_crash_debris` gathers the folders this sync's outputs go to, has `refuse_symlink` check
 * the way to each, and hands the good ones to `remove_crash_debris_in`. The project root comes
 * last under a stricter rule, since other files live there too. The sweep has to come before this
 * sync's own writes, because names are all that marks debris.
 */
#include "sync/recovery/debris.hpp"

#include <set>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"
#include "sync/recovery/recover.hpp"

namespace kivo::sync::recovery {
namespace {

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }


}  // namespace

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view k_prefix = ".tmp";
  // The length must match exactly: `.tmpA1b2C3` has 4 + 6 = 10 characters and goes on to the
  // character check, `.tmpfile` has 8 and is refused.
  if (name.size() != k_prefix.size() + 6 || !name.starts_with(k_prefix)) {
    return false;
  }
  for (char c : name.substr(k_prefix.size())) {
    if (!is_letter_or_digit(c)) {
      return false;
    }
  }
  return true;
}

bool is_crash_debris_name(std::string_view name) {
  // The size check demands a name between the dots: `.a.old` has 6 characters and passes, `..old`
  // has 5 and does not.
  return is_temporary_name(name) || (name.size() > 5 && name.starts_with('.') && name.ends_with(".old"));
}

Result<void> remove_crash_debris_in(const std::filesystem::path& dir, bool regular_temporaries_only) {
  std::error_code ec;
  if (platform::fs::lstat_entry(dir, ec).kind != platform::fs::EntryKind::directory || ec) {
    return {};
  }
  KIVO_TRY(std::vector<std::string> names, platform::fs::list_dir(dir));
  for (const std::string& name : names) {
    bool debris = regular_temporaries_only ? is_temporary_name(name) : is_crash_debris_name(name);
    if (!debris) {
      continue;
    }
    std::filesystem::path entry = dir / name;
    // A folder or link that happens to carry a temporary's name is kept in this mode.
    if (regular_temporaries_only &&
        platform::fs::lstat_entry(entry, ec).kind != platform::fs::EntryKind::regular) {
      continue;
    }
    KIVO_TRY_VOID(platform::fs::remove_path(entry));
  }
  return {};
}

Result<void> remove_crash_debris(const std::filesystem::path& project_root, std::span<const SyncAction> actions) {
  const paths::StoreLayout layout(project_root);
  std::filesystem::path canonical_root = layout.root();
  // The cache's files are written as the outputs are.
  std::set<std::filesystem::path> folders{canonical_root, layout.cache()};
  for (const SyncAction& action : actions) {
    // The set sweeps a folder once, however many outputs it holds.
    folders.insert(output_path(project_root, action_dest(action), action_kind(action)).parent_path());
  }
  for (const std::filesystem::path& folder : folders) {
    // Only folders reached through real directories: a link on the way
    // leads out of the store.
    Result<bool> real = refuse_symlink(project_root, folder);
    // An error is treated like a missing folder: the folder is skipped and the sync goes on.
    if (!real || !*real) {
      continue;
    }
    KIVO_TRY_VOID(remove_crash_debris_in(folder));
  }
  return remove_crash_debris_in(project_root, true);
}

}  // namespace kivo::sync::recovery
