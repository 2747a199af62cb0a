/*
 * Keeps a record of canonical outputs that are created before `kivo.lock` knows of them, so that
 * the next sync can take over what an interrupted one left. `recover` comes first and adds the
 * outputs it recognizes to the lock in memory. `begin` then journals what this sync is about to
 * create, and has to run before the store is written. Both weigh the journal against the lock's
 * output index and the disk, and the checksum of `kivo.lock` ties a journal to the lock it was
 * written against. Adopted outputs are not yet in the file on disk, so `begin` carries their
 * entries over.
 */
#include "sync/recovery/recover.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "lock/output_index.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/name_changes.hpp"
#include "types/path_text.hpp"
#include "util/lazy.hpp"

namespace kivo::sync::recovery {
namespace {

using platform::fs::EntryKind;
using OutputMap = std::map<std::string, std::vector<IntentOutput>>;

// The checksum the lock records for the installed canonical output at
// `dest`, when it records one.
std::optional<std::string> recorded_checksum(const lock::LockOutputIndex& index, const std::string& dest) {
  std::optional<lock::OutputOwner> owner = index.owner_of(paths::StoreLayout::k_root_name, dest);
  // An empty checksum counts as no record, so such an output can still be journaled or adopted.
  if (!owner || owner->installed_checksum.empty()) {
    return std::nullopt;
  }
  return std::move(owner->installed_checksum);
}

// The entries of an earlier journal written against the same `kivo.lock`
// whose output the lock now records with the checksum of one of their
// versions, reduced to that version (the last one matching).
Result<OutputMap> carried_over(const std::filesystem::path& project_root, const WriteIntent& previous,
                               const lock::LockOutputIndex& index) {
  OutputMap carried;
  for (const auto& [dest, versions] : previous.outputs) {
    // The first version can stand for the whole list, since validation made destination and kind
    // the same throughout.
    KIVO_TRY(bool present, refuse_symlink(project_root, output_path(project_root, versions.front())));
    if (!present) {
      continue;
    }
    std::optional<std::string> recorded = recorded_checksum(index, dest);
    if (!recorded) {
      continue;
    }
    // The lock in memory may hold this version through `recover` while the file on disk does not,
    // so the journal must go on naming it. Dropping the other version leaves room for a planned
    // one within the limit of two.
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
      if (version->installed_checksum == *recorded) {
        carried.emplace(dest, std::vector<IntentOutput>{*version});
        break;
      }
    }
  }
  return carried;
}

// The installed checksum is the source's unless the item brings its own `content`, whose hash is
// then used. A source that is not among the graph's packages leaves the version absent, which is
// no error.
Result<IntentOutput> planned_version(const PlannedItem& item, const resolve::ResolvedGraph& graph) {
  std::string installed = item.source_checksum;
  if (item.content) {
    KIVO_TRY(installed, hash::sha256_hex(*item.content));
  }
  std::optional<std::string> version;
  if (const resolve::ResolvedPackage* package = graph.packages.find(item.source)) {
    version = package->resolved.version_tag;
  }
  return IntentOutput{item.source, item.kind, std::move(version), item.source_checksum, item.dest,
                      std::move(installed)};
}

// Null means that the action puts nothing into the store as far as the journal is concerned, and
// `begin` skips it.
const PlannedItem* written_item(const SyncAction& action) {
  if (const auto* install = std::get_if<SyncAction::Install>(&action.value)) {
    return &install->item;
  }
  if (const auto* overwrite = std::get_if<SyncAction::Overwrite>(&action.value)) {
    return &overwrite->item;
  }
  return nullptr;
}

// Agents and MCP servers are single files and the other kinds are folders. A link fits neither.
bool entry_has_kind_type(EntryKind entry, types::ItemKind kind) {
  bool file_kind = kind == types::ItemKind::Agent || kind == types::ItemKind::McpServer;
  if (entry == EntryKind::link) {
    return false;
  }
  return file_kind ? entry != EntryKind::directory : entry == EntryKind::directory;
}

// An output that passed the checks of `recover`, held back until the rest of the journal has
// passed too.
struct Adoption {
  std::string key;
  IntentOutput version;
};

// The item the lock gets for an adopted output: the version's fields and
// its canonical output, then every other output the item had.
lock::LockedItemV2 adopted_item(const Adoption& adoption, const lock::LockedItemV2* previous) {
  lock::LockedItemV2 item = lock::LockedItemV2::with_canonical_output(adoption.version);
  if (previous != nullptr) {
    for (const lock::OutputRecord& output : previous->outputs) {
      // The old record of this same destination is left out, because the adopted version already
      // supplies it; keeping it would list the output twice. Records under other target roots
      // stay.
      bool same_canonical = output.target_root == paths::StoreLayout::k_root_name &&
                            types::slash_paths_equal(output.dest_path.str(), adoption.version.dest_path.str());
      if (!same_canonical) {
        item.outputs.push_back(output);
      }
    }
  }
  return item;
}

}  // namespace

// For a bootstrap document the output is the folder around it: `docs/a/BOOTSTRAP.md` gives
// `.kivo/docs/a`, while an agent at `agents/a.md` gives `.kivo/agents/a.md`.
std::filesystem::path output_path(const std::filesystem::path& project_root, const types::DestPath& dest,
                                  types::ItemKind kind) {
  std::filesystem::path path = paths::join_forward_slash(paths::StoreLayout(project_root).root(), dest.str());
  if (kind == types::ItemKind::BootstrapDoc) {
    return path.parent_path();
  }
  return path;
}

std::filesystem::path output_path(const std::filesystem::path& project_root, const IntentOutput& output) {
  return output_path(project_root, output.dest_path, output.kind);
}

Result<std::optional<std::string>> lock_checksum(const std::filesystem::path& project_root) {
  Result<std::string> bytes = platform::fs::read_regular_file(project_root / "kivo.lock");
  if (!bytes) {
    // A missing lock file is an answer, not a failure: a journal written before the first
    // `kivo.lock` holds no checksum either, and the two compare equal.
    if (platform::fs::is_missing_file(bytes.error())) {
      return std::optional<std::string>();
    }
    return error::generic_io(std::move(bytes).error());
  }
  KIVO_TRY(std::string checksum, hash::sha256_hex(*bytes));
  return std::optional<std::string>(std::move(checksum));
}

// True means the path exists with no link on the way, false that it is absent, and a link is an
// error. For `.kivo/agents/a.md` it looks at `.kivo`, `.kivo/agents` and then the file; the
// project root itself is not examined.
Result<bool> refuse_symlink(const std::filesystem::path& project_root, const std::filesystem::path& path) {
  std::filesystem::path relative = path.lexically_relative(project_root);
  if (relative.empty() || *relative.begin() == "..") {
    return AppError::Internal{fmt::format("{} does not lie under {}", path.string(), project_root.string())};
  }
  std::filesystem::path so_far = project_root;
  auto last = std::prev(relative.end());
  for (auto component = relative.begin(); component != relative.end(); ++component) {
    so_far /= *component;
    std::error_code ec;
    platform::fs::EntryStat entry = platform::fs::lstat_entry(so_far, ec);
    if (ec) {
      return error::io_error(ec);
    }
    if (entry.kind == EntryKind::missing) {
      return false;
    }
    if (entry.kind == EntryKind::link) {
      return journal_error(fmt::format("refusing symlink at {}", so_far.string()));
    }
    // Nothing can lie below a component that is not a folder, so the path counts as absent. The
    // last component may have another type, which is left to the caller to judge.
    if (component != last && entry.kind != EntryKind::directory) {
      return false;
    }
  }
  return true;
}

Result<void> begin(const std::filesystem::path& project_root, std::span<const SyncAction> actions,
                   const resolve::ResolvedGraph& graph, const lock::LockFile& lock) {
  KIVO_TRY(std::optional<WriteIntent> previous, read_intent(project_root));
  // Only a journal left or one to write needs the lock's checksum: a sync
  // that writes nothing does not read a large lock again.
  std::optional<std::optional<std::string>> checksum;
  auto checksum_now = [&]() -> Result<std::optional<std::string>> {
    // The outer optional says whether the checksum was read, the inner one whether there is a lock
    // file. A missing `kivo.lock` is thus remembered as well.
    if (!checksum) {
      KIVO_TRY(std::optional<std::string> read, lock_checksum(project_root));
      checksum = std::move(read);
    }
    return *checksum;
  };
  // Likewise the index of the lock's outputs, for a journal left or an
  // action that writes.
  util::Lazy index([&] { return lock::build_output_index(lock); });
  OutputMap outputs;
  if (previous) {
    KIVO_TRY(std::optional<std::string> current, checksum_now());
    // With another checksum, `kivo.lock` has changed since that journal was written, so its
    // entries are not carried over.
    if (previous->lock_checksum == current) {
      KIVO_TRY(outputs, carried_over(project_root, *previous, index.get()));
    }
  }
  for (const SyncAction& action : actions) {
    const PlannedItem* item = written_item(action);
    if (item == nullptr) {
      continue;
    }
    const std::string& dest = item->dest.str();
    // True for an entry carried over from the earlier journal, and also for a destination that an
    // earlier action in this loop added.
    bool covered = outputs.contains(dest);
    // The lock already accounts for this output, so an interrupted write would not leave it
    // without an owner.
    if (!covered && recorded_checksum(index.get(), dest)) {
      continue;
    }
    KIVO_TRY(IntentOutput version, planned_version(*item, graph));
    std::filesystem::path path = output_path(project_root, version);
    std::error_code ec;
    // Something is there that neither lock nor journal accounts for. Listing it would let a later
    // `recover` claim an output that was there before.
    if (platform::fs::lstat_entry(path, ec).kind != EntryKind::missing && !covered) {
      continue;
    }
    // The returned value is ignored, since the path is usually still missing; the call is made for
    // its error on a link.
    KIVO_TRY_VOID(refuse_symlink(project_root, path));
    std::vector<IntentOutput>& versions = outputs[dest];
    // A carried version A and a planned B give {A, B}, current before planned, and either may be
    // on disk after a crash. Planning A again leaves {A}.
    if (std::find(versions.begin(), versions.end(), version) == versions.end()) {
      versions.push_back(std::move(version));
    }
  }
  // With nothing to cover, a journal left from before would only mislead the next sync.
  if (outputs.empty()) {
    return remove_journal(project_root);
  }
  KIVO_TRY(std::optional<std::string> current, checksum_now());
  WriteIntent intent{k_intent_version, std::move(current), std::move(outputs)};
  // Validation and rendering come before the write, so a refused intent leaves the earlier journal
  // as it was.
  KIVO_TRY_VOID(validate_intent(intent));
  KIVO_TRY(std::string text, render_intent(intent));
  KIVO_TRY_VOID(fs::write_if_changed(journal_path(project_root), text));
  return {};
}

void warn_recovered(diagnostic::Diagnostics& diagnostics, std::uint64_t count) {
  diagnostic::push_warning(diagnostics, "sync-recovered",
                           fmt::format("recovered ownership of {} canonical outputs from an interrupted sync", count));
}

Result<std::uint64_t> recover(const std::filesystem::path& project_root, lock::LockFile& lock) {
  KIVO_TRY(std::optional<WriteIntent> intent, read_intent(project_root));
  if (!intent) {
    return std::uint64_t{0};
  }
  KIVO_TRY(std::optional<std::string> checksum, lock_checksum(project_root));
  bool lock_unchanged = checksum == intent->lock_checksum;
  std::vector<Adoption> adoptions;
  {
    lock::LockOutputIndex index = lock::build_output_index(lock);
    for (const auto& [dest, versions] : intent->outputs) {
      // An output the lock already records needs no adoption, even when `kivo.lock` has changed
      // since.
      if (recorded_checksum(index, dest)) {
        continue;
      }
      std::filesystem::path path = output_path(project_root, versions.front());
      KIVO_TRY(bool present, refuse_symlink(project_root, path));
      if (!present) {
        continue;
      }
      // Checked this late so that a changed lock is an error only when an unrecorded output is
      // really there; entries whose output is absent are passed over.
      if (!lock_unchanged) {
        return journal_error(fmt::format("kivo.lock changed since the pending write to {}", path.string()));
      }
      std::error_code ec;
      platform::fs::EntryStat entry = platform::fs::lstat_entry(path, ec);
      if (ec) {
        return error::io_error(ec);
      }
      std::optional<std::string> actual = hash::installed_checksum(path);
      const IntentOutput* matching = nullptr;
      // The later version is tried first, so the planned one wins when both have the same
      // installed checksum, for example when just the version tag differs. Without a checksum for
      // the path the loop does not run and the output is refused below.
      for (auto version = versions.rbegin(); actual && version != versions.rend(); ++version) {
        if (version->installed_checksum == *actual) {
          matching = &*version;
          break;
        }
      }
      // Matching bytes are not enough: the entry must also be a file or folder as its kind asks.
      if (matching == nullptr || !entry_has_kind_type(entry.kind, versions.front().kind)) {
        return journal_error(fmt::format(
            "pending output {} does not match its recorded bytes or contains non-regular entries", path.string()));
      }
      KIVO_TRY(std::string key, item_key(*matching));
      adoptions.push_back(Adoption{std::move(key), *matching});
    }
  }
  // The lock is changed only after the whole journal has passed, so an error above leaves it as it
  // was. The index built from it is gone by now as well.
  for (const Adoption& adoption : adoptions) {
    lock::LockedItemV2 item = adopted_item(adoption, lock.items.find(adoption.key));
    lock.items.insert_or_assign(adoption.key, std::move(item));
  }
  return static_cast<std::uint64_t>(adoptions.size());
}

Result<void> remove_journal(const std::filesystem::path& project_root) {
  std::error_code ec;
  std::filesystem::remove(journal_path(project_root), ec);
  platform::fs::note_name_change();
  // A journal that is already gone counts as removed, so the call may be repeated.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return error::io_error(ec);
  }
  return {};
}

}  // namespace kivo::sync::recovery
