/*
 * Loads the project's lock file into a `LockFile`, and can move an unreadable one out of the way.
 * Loading reads the text once, with a size cap and a UTF-8 check, then tries to read it item by
 * item, on several threads when there are many items. When that declines, the whole text is parsed
 * instead, and this slower path produces the error message or promotes a version 2 lock, looking
 * at the project's files to decide the state of its outputs. `load_with_alias_check` goes straight
 * to the whole parse because it has to inspect the document itself.
 */
#include "lock/load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "error/command_hint.hpp"
#include "lock/record_forms.hpp"
#include "lock/recorded_path.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/replace.hpp"
#include "platform/process/allocator.hpp"
#include "platform/process/threads.hpp"
#include "text/unicode.hpp"
#include "tomlio/parse.hpp"

namespace kivo::lock {
namespace {

AppError corrupt(std::string message) { return AppError::Lock{LockError::Corrupt{std::move(message)}}; }

// The file's text, or none for a missing file.
Result<std::optional<std::string>> read_text(const std::filesystem::path& path) {
  Result<std::string> text = platform::fs::read_capped_file(path, k_max_lock_bytes);
  if (!text) {
    // A missing file is an ordinary result, not an error; the callers turn it into the empty lock.
    if (platform::fs::is_missing_file(text.error())) {
      return std::optional<std::string>();
    }
    // A directory, a FIFO, a broken link, a file too large: no lock can be
    // read there, and a repair puts a real one in its place.
    if (const std::error_code* os = platform::fs::plain_system_error(text.error())) {
      // A directory does arrive as a system error, but it is reported as corrupt rather than as a
      // failed read.
      if (*os == std::errc::is_a_directory) {
        return corrupt(fmt::format("{} is a directory", path.string()));
      }
      return AppError::Lock{LockError::Io{*os, path}};
    }
    // What is left without a plain system error but with a detail text becomes corrupt, with that
    // text as its message.
    if (const auto* io = text.error().get_if<AppError::Io>()) {
      return corrupt(io->detail);
    }
    return std::move(text).error();
  }
  // Bytes that are no text are as unreadable as bad TOML.
  if (!text::is_valid_utf8(*text)) {
    // Checked before any parsing, so both ways of reading the text can count on UTF-8.
    return corrupt(fmt::format("failed to parse {}: not UTF-8 text", path.string()));
  }
  return std::optional<std::string>(std::move(text).value());
}

Result<tomlio::Value> parse_document(const std::filesystem::path& path, std::string_view text) {
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(text);
  if (!document) {
    return corrupt(fmt::format("failed to parse {}: {}", path.string(), document.error().text()));
  }
  return std::move(document).value();
}

// The parsed document, or none for a missing file.
Result<std::optional<tomlio::Value>> read_document(const std::filesystem::path& path) {
  KIVO_TRY(std::optional<std::string> text, read_text(path));
  if (!text) {
    return std::optional<tomlio::Value>();
  }
  KIVO_TRY(tomlio::Value document, parse_document(path, *text));
  return std::optional<tomlio::Value>(std::move(document));
}

using ReadItem = std::optional<std::pair<std::string, LockedItemV2>>;

// One `[items."..."]` section parsed alone: its key and item, or none when it
// is not exactly one readable item.
ReadItem read_item_section(std::string_view section) {
  tomlio::TomlResult<tomlio::Value> part = tomlio::parse(section);
  // The order of the tests matters: each `front()` is reached only once the size before it is
  // known to be 1. A section `[items."x"]` parses to a root holding just "items", whose table
  // holds just "x"; its `[[items."x".outputs]]` lines land inside "x" and add no member at either
  // level.
  if (!part || part->members().size() != 1 || part->members().front().key != "items" ||
      !part->members().front().value.is_table() || part->members().front().value.members().size() != 1) {
    return std::nullopt;
  }
  const tomlio::Member& entry = part->members().front().value.members().front();
  tomlio::TomlResult<LockedItemV2> item = read_locked_item(entry.value);
  if (!item) {
    return std::nullopt;
  }
  return std::make_pair(entry.key, std::move(item).value());
}

// Every section parsed, side by side on a large lock: parsing is most of the
// time a sync that changes nothing spends loading it. The sections are
// independent; their order is kept.
std::vector<ReadItem> read_item_sections(std::span<const std::string_view> sections) {
  // Work is handed out in groups of 32, rounded up: 300 sections make (300 + 31) / 32 = 10 groups,
  // the last holding the 12 from 288 to 299. Below 256 sections the calling thread does it all;
  // above that, at most 8 threads are asked for.
  constexpr std::size_t k_per_group = 32;
  constexpr std::size_t k_fewest_for_threads = 256;
  constexpr std::size_t k_most_threads = 8;
  // Sized in full before any thread starts and not resized after. Each index belongs to one group,
  // so threads write different slots without a lock, and a slot's position keeps the order of the
  // sections.
  std::vector<ReadItem> read(sections.size());
  const std::size_t groups = (sections.size() + k_per_group - 1) / k_per_group;
  const std::size_t threads = sections.size() < k_fewest_for_threads
                                  ? 1
                                  : platform::process::thread_count(std::min(groups, k_most_threads));
  // The counter gives each group to one thread. `failed` keeps further groups from being started;
  // a thread already inside a group may still finish it.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex guard;
  std::exception_ptr thrown;
  auto drain = [&] {
    for (std::size_t group = next++; group < groups && !failed; group = next++) {
      try {
        const std::size_t end = std::min(sections.size(), (group + 1) * k_per_group);
        for (std::size_t i = group * k_per_group; i < end; ++i) {
          read[i] = read_item_section(sections[i]);
          // The slot stays empty, as do those not reached, and an empty slot is how the caller
          // learns that the item-by-item reading failed.
          if (!read[i]) {
            // The whole file is read the other way: the rest need not be.
            failed = true;
            return;
          }
        }
      } catch (...) {
        // An exception leaving a thread's function would end the program, so the first one is kept
        // for the calling thread and later ones are dropped. The lock is needed because several
        // threads may fail at once.
        std::lock_guard<std::mutex> lock(guard);
        if (!thrown) {
          thrown = std::current_exception();
        }
        failed = true;
      }
    }
  };
  platform::process::ThreadGroup workers;
  if (threads > 1) {
    platform::process::limit_thread_heaps(2);
    // One fewer than `threads`, because the calling thread runs `drain` too. The workers use this
    // function's locals by reference, so they must be joined before it returns.
    workers.start(threads - 1, drain);
  }
  drain();
  // Joined before `thrown` is read: from here on no worker can write it, so the check needs no
  // lock.
  workers.join();
  if (thrown) {
    std::rethrow_exception(thrown);
  }
  return read;
}

}  // namespace

// Makes one pass over the lines, collecting views of the item sections and copying all other lines
// into `rest`. The rest is parsed first and gives the version and the other tables; the items are
// then added to that lock. The views point into `text`, which must stay alive throughout.
std::optional<LockFile> read_lock_by_items(std::string_view text) {
  // A line inside a multi-line string could begin with "[items." and be taken for a table header.
  // The test is broad: these quotes anywhere, even in a comment, send the text to the whole parse.
  if (text.find("\"\"\"") != std::string_view::npos || text.find("'''") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string rest;
  std::vector<std::string_view> items;
  // The item tables must form one unbroken run, so the region moves forward and does not go back.
  enum class Region { Before, Items, After } region = Region::Before;
  std::size_t item_start = 0;
  auto close_item = [&](std::size_t end) {
    if (region == Region::Items) {
      items.push_back(text.substr(item_start, end - item_start));
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // The newline belongs to its line, so lines copied to `rest` stay separate; a last line
    // without one ends at the end of the text.
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with("[items.")) {
      if (region == Region::After) {
        return std::nullopt;
      }
      // Closes the previous item while `item_start` still marks its beginning. For the first item
      // the region is still `Before`, so nothing is pushed.
      close_item(at);
      region = Region::Items;
      item_start = at;
    } else if (line.starts_with("[[items.")) {
      // Inside the run nothing needs doing: the line lies between `item_start` and the next cut,
      // so it is already part of the item's view. Outside the run it has no item to belong to.
      if (region != Region::Items) {
        return std::nullopt;
      }
    } else if (line.starts_with("[") && region == Region::Items) {
      // The first other table ends the run. Its header goes to `rest` here, and its body follows
      // through the branch below, now that the region is `After`.
      close_item(at);
      region = Region::After;
      rest.append(line);
    } else if (region != Region::Items) {
      rest.append(line);
    }
    at = end;
  }
  // Closes the last item when the text ends within the run; after another table this does nothing.
  close_item(text.size());
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(rest);
  // Items spelled in a way the line test does not match, such as a plain `[items]` header, end up
  // in `rest`. Going on would mix them with the cut sections, so the whole parse takes over.
  if (!document || document->find("items") != nullptr) {
    return std::nullopt;
  }
  const tomlio::Value* version = document->find("version");
  if (version == nullptr || !version->is_integer() || version->as_integer() != k_lock_version) {
    return std::nullopt;
  }
  tomlio::TomlResult<LockFile> lock = read_lock_document(*document);
  if (!lock) {
    return std::nullopt;
  }
  for (ReadItem& item : read_item_sections(items)) {
    // A repeated key has to be caught here: the sections are parsed apart, so the parser cannot
    // see the clash, and `insert_or_assign` would let the later item win silently.
    if (!item || lock->items.contains(item->first)) {
      return std::nullopt;
    }
    lock->items.insert_or_assign(item->first, std::move(item->second));
  }
  return std::move(lock).value();
}

namespace {

// Something stands at the output's path that is not a link: the user's file
// (edited or not) must survive, so the output stays installed and later
// checks see the difference. Missing paths and links are tombstoned.
OutputState promote_output(const std::filesystem::path& project_root, OutputRecordV2& output) {
  // Checked before the disk is looked at, so a recorded path that is refused is not even examined.
  Result<std::filesystem::path, RecordedPathError> path =
      check_recorded_path(project_root, output.target_root, output.dest_path);
  if (!path) {
    return OutputState::pending_deletion();
  }
  std::error_code error;
  platform::fs::EntryStat entry = platform::fs::lstat_entry(*path, error);
  // `not_a_directory` means that a parent of the path is a file, so nothing can stand at the path
  // itself. Other errors, such as denied access, are not taken as proof that the output is gone.
  bool missing = error ? error == std::errc::not_a_directory : entry.kind == platform::fs::EntryKind::missing;
  if (missing || entry.kind == platform::fs::EntryKind::link) {
    return OutputState::pending_deletion();
  }
  return OutputState::installed(std::move(output.installed_checksum));
}

// Takes the old records apart by moving from them. Apart from the outputs, whose state is worked
// out from the disk, the contents are carried over as recorded.
LockFile promote(const std::filesystem::path& project_root, LockFileV2Wire wire) {
  LockFile lock;
  lock.version = k_lock_version;
  lock.dependencies = std::move(wire.dependencies);
  lock.config_entries = std::move(wire.config_entries);
  lock.dependency_model_aliases = std::move(wire.dependency_model_aliases);
  for (auto& [key, old] : wire.items) {
    LockedItemV2 item;
    item.source = std::move(old.source);
    item.kind = old.kind;
    item.version = std::move(old.version);
    item.source_checksum = std::move(old.source_checksum);
    item.outputs.reserve(old.outputs.size());
    for (OutputRecordV2& output : old.outputs) {
      // Must come before the next line, which moves away the root and path that this call reads.
      OutputState state = promote_output(project_root, output);
      item.outputs.push_back(OutputRecord{std::move(output.target_root), std::move(output.dest_path), std::move(state)});
    }
    lock.items.insert_or_assign(key, std::move(item));
  }
  return lock;
}

// The version is settled before any record is read, since it decides which reader applies.
// `project_root` matters just for version 2, where the promotion looks at the disk.
Result<LockFile> lock_from_document(const std::filesystem::path& project_root, const std::filesystem::path& path,
                                    const tomlio::Value& document) {
  const tomlio::Value* version = document.find("version");
  if (version == nullptr || !version->is_integer()) {
    return corrupt(fmt::format("{} has no integer lock version", path.string()));
  }
  std::int64_t number = version->as_integer();
  if (number == k_lock_version) {
    tomlio::TomlResult<LockFile> lock = read_lock_document(document);
    if (!lock) {
      return corrupt(fmt::format("failed to parse {} lock version {}: {}", path.string(), k_lock_version,
                                 lock.error().text()));
    }
    return std::move(lock).value();
  }
  if (number == 2) {
    tomlio::TomlResult<LockFileV2Wire> wire = read_lock_document_v2(document);
    if (!wire) {
      return corrupt(fmt::format("failed to parse {} lock version 2: {}", path.string(), wire.error().text()));
    }
    return promote(project_root, std::move(wire).value());
  }
  // A newer lock gets its own message, without the advice to remove the file that older versions
  // get below.
  if (number > k_lock_version) {
    return corrupt(fmt::format("{} uses unsupported lock version {}; this Kivo supports version {}", path.string(),
                               number, k_lock_version));
  }
  return corrupt(
      fmt::format("{} uses unsupported lock version {}; remove it and run `{}` (only version 2 can be promoted to "
                  "version {})",
                  path.string(), number, config::command_hint("kivo sync"), k_lock_version));
}

}  // namespace

std::filesystem::path lock_path(const std::filesystem::path& project_root) { return project_root / k_lock_file_name; }

Result<LoadedLock> load_lock_file(const std::filesystem::path& project_root) {
  std::filesystem::path path = lock_path(project_root);
  KIVO_TRY(std::optional<std::string> text, read_text(path));
  if (!text) {
    return LoadedLock{LockFile::empty(), {}};
  }
  // None here is not an error: the text is read again as a whole below, and that reading decides
  // the outcome.
  if (std::optional<LockFile> lock = read_lock_by_items(*text)) {
    return LoadedLock{std::move(*lock), {}};
  }
  KIVO_TRY(tomlio::Value document, parse_document(path, *text));
  // Frees the text, which can be up to 64 MiB, before the records are built beside the parsed
  // tree. The document is still used after this, so it must not refer to the text.
  text.reset();
  KIVO_TRY(LockFile lock, lock_from_document(project_root, path, document));
  return LoadedLock{std::move(lock), {}};
}

Result<std::optional<std::filesystem::path>> set_aside_lock_file(const std::filesystem::path& project_root) {
  std::filesystem::path path = lock_path(project_root);
  if (!platform::fs::exists_here(path)) {
    return std::optional<std::filesystem::path>();
  }
  constexpr int k_tries = 1000;
  std::error_code failure;
  for (int n = 0; n < k_tries; ++n) {
    // `+=` extends the file name itself, where `/` would add a path component. The tries run from
    // ".corrupt" through ".corrupt.1" to ".corrupt.999".
    std::filesystem::path kept = path;
    kept += n == 0 ? std::string(".corrupt") : fmt::format(".corrupt.{}", n);
    // The rename itself finds out whether the name is free, so no other process can take the name
    // between a check and the move.
    failure = platform::fs::rename_no_replace(path, kept);
    if (!failure) {
      return std::optional<std::filesystem::path>(std::move(kept));
    }
    // A plain rename fails over a folder that is not empty.
    if (failure != std::errc::file_exists && failure != std::errc::directory_not_empty) {
      break;
    }
  }
  // Reached after such a failure or when all 1000 names are taken; `failure` then holds the error
  // of the last try.
  return error::io_error("set aside unreadable lock file", path, failure);
}

Result<LockFile> load(const std::filesystem::path& project_root) {
  KIVO_TRY(LoadedLock loaded, load_lock_file(project_root));
  return std::move(loaded.lock);
}

Result<LockFile> load_with_alias_check(const std::filesystem::path& project_root) {
  std::filesystem::path path = lock_path(project_root);
  // One read and one parse serve both the key check and the load.
  KIVO_TRY(std::optional<tomlio::Value> document, read_document(path));
  if (!document) {
    return LockFile::empty();
  }
  // Taken from the document, because a finished `LockFile` holds the same empty table whether the
  // key was absent or present without entries.
  bool has_aliases = document->find("dependency_model_aliases") != nullptr;
  KIVO_TRY(LockFile lock, lock_from_document(project_root, path, *document));
  // Without dependencies there is no alias to miss, so such a lock passes. The check comes after
  // the load, so a bad version or record is reported first.
  if (!has_aliases && !lock.dependencies.empty()) {
    return corrupt(fmt::format(
        "legacy {} is missing `dependency_model_aliases` for dependency alias authority; run `{}` to update it",
        k_lock_file_name, config::command_hint("kivo sync")));
  }
  return lock;
}

}  // namespace kivo::lock
