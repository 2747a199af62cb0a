#include "lock/write.hpp"

#include <fmt/format.h>

#include "lock/load.hpp"
#include "lock/record_forms.hpp"
#include "models/alias.hpp"
#include "platform/fs/atomic_write.hpp"
#include "tomlio/write.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::lock {

namespace {

AppError serialize_failure(const tomlio::TomlError& error) {
  return AppError::Lock{LockError::Corrupt{fmt::format("failed to serialize lock file: {}", error.text())}};
}

}  // namespace

// Written member by member, one item at a time: the items of a large
// project are never all held as TOML, nor as text, at once.
Result<void> render_lock_pieces(const LockFile& lock, const std::function<Result<void>(std::string_view)>& piece) {
  using tomlio::Value;
  tomlio::DocumentWriter writer;
  auto wrote = [&](tomlio::TomlStatus status) -> Result<void> {
    if (!status) {
      return serialize_failure(status.error());
    }
    return piece(writer.take());
  };
  KIVO_TRY_VOID(wrote(writer.member("version", Value::integer(k_lock_version))));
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
  return wrote(writer.member("dependency_model_aliases", models::write_alias_table(aliases)));
}

Result<std::string> render_lock_file(const LockFile& lock) {
  std::string text;
  KIVO_TRY_VOID(render_lock_pieces(lock, [&](std::string_view piece) -> Result<void> {
    text.append(piece);
    return {};
  }));
  return text;
}

Result<void> write_lock_file(const std::filesystem::path& project_root, const LockFile& lock) {
  const std::filesystem::path path = lock_path(project_root);
  // Rendered twice when it changed rather than held whole once.
  fs::SameBytes current(path);
  KIVO_TRY_VOID(render_lock_pieces(lock, [&](std::string_view piece) -> Result<void> {
    current.feed(piece);
    return {};
  }));
  if (current.same()) {
    return {};
  }
  KIVO_TRY(fs::AtomicFileWriter writer, fs::AtomicFileWriter::open(path));
  KIVO_TRY_VOID(render_lock_pieces(lock, [&](std::string_view piece) { return writer.write(piece); }));
  return writer.commit();
}

}  // namespace kivo::lock
