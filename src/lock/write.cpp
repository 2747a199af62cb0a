#include "lock/write.hpp"

#include <fmt/format.h>

#include "fs/atomic_write.hpp"
#include "lock/load.hpp"
#include "lock/record_forms.hpp"
#include "models/alias.hpp"
#include "tomlio/write.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo::lock {

namespace {

AppError serialize_failure(const tomlio::TomlError& error) {
  return AppError::Lock{LockError::Corrupt{fmt::format("failed to serialize lock file: {}", error.text())}};
}

}  // namespace

// Written member by member, one item at a time: the items of a large
// project are never all held as TOML at once.
Result<std::string> render_lock_file(const LockFile& lock) {
  using tomlio::Value;
  tomlio::DocumentWriter writer;
  auto wrote = [](tomlio::TomlStatus status) -> Result<void> {
    if (!status) {
      return serialize_failure(status.error());
    }
    return {};
  };
  KIVO_TRY_VOID(wrote(writer.member("version", Value::integer(LOCK_VERSION))));
  types::OrderedMap<LockedSource> dependencies = lock.dependencies;
  dependencies.sort_by_key();
  KIVO_TRY_VOID(wrote(writer.member("dependencies", dependencies_to_toml(dependencies))));
  std::vector<const std::pair<std::string, LockedItemV2>*> items;
  items.reserve(lock.items.size());
  for (const auto& entry : lock.items.entries()) {
    items.push_back(&entry);
  }
  std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  if (items.empty()) {
    KIVO_TRY_VOID(wrote(writer.member("items", Value::table())));
  }
  for (const auto* item : items) {
    KIVO_TRY_VOID(wrote(writer.nested({"items", item->first}, locked_item_to_toml(item->second))));
  }
  if (!lock.config_entries.empty()) {
    KIVO_TRY_VOID(wrote(writer.member("config_entries", config_entries_to_toml(lock.config_entries))));
  }
  models::AliasTable aliases = lock.dependency_model_aliases;
  aliases.sort_by_key();
  KIVO_TRY_VOID(wrote(writer.member("dependency_model_aliases", models::write_alias_table(aliases))));
  return writer.take();
}

Result<void> write_lock_file(const std::filesystem::path& project_root, const LockFile& lock) {
  KIVO_TRY(std::string text, render_lock_file(lock));
  // Whether the bytes changed is not the caller's concern.
  KIVO_TRY_VOID(fs::write_if_changed(lock_path(project_root), text));
  return {};
}

}  // namespace kivo::lock
