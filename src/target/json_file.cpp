/*
 * Replaces a JSON configuration file as one read, change and write, guarding against another
 * program writing it in between. `update_json_file` reads the bytes, hands the parsed tree to the
 * caller's change, serializes the result, then reads the bytes again and goes on only if they are
 * the same. The one piece of shared state is the test hook, which runs between building the text
 * and that second read.
 */
#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "target/json_config.hpp"
#include "target/json_document.hpp"

namespace kivo::target {
namespace {

// Returns a reference to the single slot, so the setter assigns to the same object the update loop
// reads; nothing locks it.
std::function<void(const std::filesystem::path&)>& before_replace_hook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

// The file's bytes, or none when nothing is there.
Result<std::optional<std::string>> read_config_bytes(const std::filesystem::path& path) {
  std::error_code failure;
  platform::fs::EntryStat entry = platform::fs::stat_entry(path, failure);
  if (failure) {
    return error::io_error("read file", path, failure);
  }
  // Only a missing entry gives none. A failed stat is returned as an error above, so it cannot
  // pass for a missing file and lead to a fresh one.
  if (entry.kind == platform::fs::EntryKind::missing) {
    return std::optional<std::string>();
  }
  KIVO_TRY(std::string bytes, platform::fs::read_capped_file(path));
  return std::optional<std::string>(std::move(bytes));
}

// A regular file itself, not a link to one.
bool is_regular_entry(const std::filesystem::path& path) {
  std::error_code failure;
  return platform::fs::lstat_entry(path, failure).kind == platform::fs::EntryKind::regular && !failure;
}

AppError changed_meanwhile(const std::filesystem::path& path) {
  AppError::Io failure{"replace file", path, std::make_error_code(std::errc::resource_unavailable_try_again)};
  failure.detail = "another program changed it twice while kivo was updating it; it keeps that program's content";
  return failure;
}

}  // namespace

namespace testing {

void set_before_replace(std::function<void(const std::filesystem::path&)> hook) {
  before_replace_hook() = std::move(hook);
}

}  // namespace testing

Result<bool> update_json_file(const std::filesystem::path& path, WhenMissing when_missing,
                              const DocumentChange& change) {
  // Runs at most twice: a mismatch on attempt 0 starts over, and one on attempt 1 returns the
  // error. Bytes, document and verdict are built anew each round.
  for (int attempt = 0;; ++attempt) {
    KIVO_TRY(std::optional<std::string> before, read_config_bytes(path));
    if (!before && when_missing == WhenMissing::Leave) {
      return false;
    }
    JsonDocument document = JsonDocument::object();
    if (before) {
      KIVO_TRY(document, parse_json_config(*before, path));
    }
    KIVO_TRY(ChangeVerdict verdict, change(document));
    if (verdict == ChangeVerdict::Leave) {
      return false;
    }
    if (verdict == ChangeVerdict::Remove && !is_regular_entry(path)) {
      verdict = ChangeVerdict::Write;
    }
    // Serialized for a removal too, so a document that cannot be written fails before the file is
    // touched.
    KIVO_TRY(std::string text, serialize_config(document, path));
    if (const auto& hook = before_replace_hook()) {
      hook(path);
    }
    KIVO_TRY(std::optional<std::string> now, read_config_bytes(path));
    // Compares presence as well as bytes: a file that appeared or vanished since the first read
    // counts as changed.
    if (now != before) {
      if (attempt == 0) {
        continue;
      }
      return changed_meanwhile(path);
    }
    if (verdict == ChangeVerdict::Remove) {
      KIVO_TRY_VOID(platform::fs::remove_path(path));
      return true;
    }
    KIVO_TRY(bool rewritten, fs::write_if_changed(path, text));
    static_cast<void>(rewritten);  // unchanged bytes are up to date as well
    return true;
  }
}

}  // namespace kivo::target
