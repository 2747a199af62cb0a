#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "paths/store_layout.hpp"
#include "types/dest_path.hpp"
#include "types/item_kind.hpp"

// The write journal: what a sync is about to create in the canonical store,
// written before the store is touched and read by the next sync when this
// one died before its lock file.
namespace kivo::sync::recovery {

// How the journal is named in every message: relative to the project root.
inline constexpr std::string_view k_journal_display = ".kivo/pending-canonical.json";
static_assert(k_journal_display.size() ==
                  paths::StoreLayout::k_root_name.size() + 1 + paths::StoreLayout::k_journal_name.size() &&
              k_journal_display.starts_with(paths::StoreLayout::k_root_name) &&
              k_journal_display.ends_with(paths::StoreLayout::k_journal_name));
inline constexpr std::uint32_t k_intent_version = 1;

// One version of a covered output: the values its lock item will carry.
using IntentOutput = lock::CanonicalCopy;

// The journal record. `outputs` is keyed by the destination text, so it
// iterates in destination byte order; each list holds the current version
// (carried over) and/or the planned one, in that order.
struct WriteIntent {
  std::uint32_t version = k_intent_version;
  std::optional<std::string> lock_checksum;
  std::map<std::string, std::vector<IntentOutput>> outputs;

  bool operator==(const WriteIntent&) const = default;
};

// ".kivo/pending-canonical.json" under `project_root`.
std::filesystem::path journal_path(const std::filesystem::path& project_root);

// The corrupt-lock error of a journal problem: "{journal}: {problem};
// preserve recovery evidence and relocate any conflicting output before
// retrying".
AppError journal_error(std::string_view problem);
// The problem carrying a JSON writer's message.
AppError journal_writer_error(std::string_view message);
// "expected current and/or planned output version".
AppError journal_version_count_error();
// "cannot read write intent: {}" with the reader's message.
AppError journal_reader_error(std::string_view message);

// The journal from its bytes: strict JSON, the `WriteIntent` record (object
// or array form), every version through `intent_output`, then
// `validate_intent`. Pure: touches no file, so any bytes may be fed to it.
// Reader errors name the line and column of the failing value.
Result<WriteIntent> parse_intent(std::string_view text);

// No journal, the validated journal, or the error that refuses it. Reads
// nothing but the journal and the metadata of it and of ".kivo".
Result<std::optional<WriteIntent>> read_intent(const std::filesystem::path& project_root);

// The invariants of a journal, checked by the reader and before every write.
Result<void> validate_intent(const WriteIntent& intent);

// The journal's text: indented by two spaces, keys in record order, no
// final line break, an absent item version left out.
Result<std::string> render_intent(const WriteIntent& intent);

// One version out of the lock item form it is written in, or the reader's
// problem text.
Result<IntentOutput, std::string> intent_output(const lock::LockedItemV2& item);

// The lock key of the item a version belongs to: "hook/{name}@{scope}" for a
// hook at "hooks/{scope}/{name}" (any other hook destination is refused),
// "{display kind}/{name}" otherwise.
Result<std::string> item_key(const IntentOutput& version);

// Refuses a canonical destination that would write over the journal or the
// store's own working files: its first segment (a bootstrap document's
// parent's) naming one of the store's own entries
// (`paths::StoreLayout::is_own_entry`), or a path that is empty.
Result<void> check_reserved_destination(const types::DestPath& dest, types::ItemKind kind);

}  // namespace kivo::sync::recovery
