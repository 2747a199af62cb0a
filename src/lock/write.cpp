#include "lock/write.hpp"

#include <fmt/format.h>

#include "lock/load.hpp"
#include "lock/record_forms.hpp"
#include "platform/fs/atomic_write.hpp"
#include "tomlio/write.hpp"

namespace kivo::lock {

Result<std::string> render_lock_file(const LockFile& lock) {
  LockFile canonical = lock;
  canonical.version = LOCK_VERSION;
  canonical.dependencies.sort_by_key();
  canonical.items.sort_by_key();
  canonical.dependency_model_aliases.sort_by_key();
  tomlio::TomlResult<std::string> text = tomlio::write_document(lock_to_toml(canonical));
  if (!text) {
    return AppError::Lock{
        LockError::Corrupt{fmt::format("failed to serialize lock file: {}", text.error().text())}};
  }
  return std::move(text).value();
}

Result<void> write_lock_file(const std::filesystem::path& project_root, const LockFile& lock) {
  KIVO_TRY(std::string text, render_lock_file(lock));
  // Whether the bytes changed is not the caller's concern.
  KIVO_TRY_VOID(fs::write_if_changed(lock_path(project_root), text));
  return {};
}

}  // namespace kivo::lock
