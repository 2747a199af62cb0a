#include "lock/rebuild.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "lock/output_index.hpp"
#include "lock/record_outputs.hpp"
#include "paths/store_layout.hpp"
#include "text/unicode.hpp"
#include "types/output_paths.hpp"
#include "types/path_text.hpp"
#include "util/lazy.hpp"

namespace kivo::lock {

namespace {

constexpr std::string_view k_self_source = "_self";

AppError rebuild_corrupt(std::string message) { return AppError::Lock{LockError::Corrupt{std::move(message)}}; }

bool is_blank(std::string_view checksum) { return text::trim_white_space(checksum).empty(); }

// Whether a write action carries both checksums, neither of them blank.
bool write_checksums_usable(const AppliedAction& action) {
  return action.installed_checksum && !is_blank(*action.installed_checksum) && action.source_checksum &&
         !is_blank(*action.source_checksum);
}

// The first fault of the write actions, in list order, as the rebuild
// refuses it.
Result<void> check_write_actions(std::span<const AppliedAction> actions) {
  for (const AppliedAction& action : actions) {
    if (!types::writes(action.action)) {
      continue;
    }
    if (!action.installed_checksum) {
      return rebuild_corrupt(fmt::format("missing checksum for write-producing action on {}", action.dest_path));
    }
    if (is_blank(*action.installed_checksum)) {
      return rebuild_corrupt(fmt::format("empty installed_checksum for {}", action.dest_path));
    }
    if (!action.source_checksum) {
      return rebuild_corrupt(fmt::format("missing source checksum for write-producing action on {}", action.dest_path));
    }
    if (is_blank(*action.source_checksum)) {
      return rebuild_corrupt(fmt::format("empty source_checksum for {}", action.dest_path));
    }
  }
  return {};
}

Result<LockedSource> locked_source(const GraphPackage& package) {
  LockedSource source;
  if (const auto* url = std::get_if<types::SourceIdentity::Url>(&package.identity.location)) {
    source.url = url->text;
  } else {
    source.path = types::to_slash_text(std::get<types::SourceIdentity::Path>(package.identity.location).path);
  }
  if (package.identity.subpath) {
    // The loader refuses a subpath it cannot normalise, so such a lock must
    // not be written.
    auto subpath = types::SourceSubpath::create(*package.identity.subpath);
    if (!subpath) {
      return rebuild_corrupt(
          fmt::format("invalid subpath for dependency `{}`: {}", package.name, subpath.error().message()));
    }
    source.subpath = std::move(*subpath);
  }
  source.version = package.version_tag;
  source.commit = package.commit;
  return source;
}

// Drops the canonical outputs that remove actions name, then every item
// left without outputs.
void drop_removed_outputs(types::OrderedMap<LockedItemV2>& items, std::span<const AppliedAction> actions) {
  std::unordered_set<std::string> removed;
  for (const AppliedAction& action : actions) {
    if (action.action == AppliedActionKind::Remove) {
      removed.insert(types::forward_slashes(action.dest_path));
    }
  }
  if (!removed.empty()) {
    for (auto& [key, item] : items) {
      std::erase_if(item.outputs, [&](const OutputRecord& output) {
        return output.target_root == paths::StoreLayout::k_root_name && removed.contains(output.dest_path.str());
      });
    }
  }
  items.erase_if([](const std::string&, const LockedItemV2& item) { return item.outputs.empty(); });
}

OutputRecord canonical_record(types::DestPath dest_path, std::string checksum) {
  return OutputRecord{std::string(paths::StoreLayout::k_root_name), std::move(dest_path),
                      OutputState::installed(std::move(checksum))};
}

// The previous item a write under `key` at `dest` takes its harness copies
// from: the previous lock's item under that key, else the one that owns the
// destination, in any state; with the owner's key in the second case.
struct PreviousForWrite {
  const LockedItemV2* item = nullptr;
  const std::string* owner_key = nullptr;
};

PreviousForWrite previous_for_write(const LockFile& previous, const LockOutputIndex& index, const std::string& key,
                                    const types::DestPath& dest) {
  if (const LockedItemV2* item = previous.items.find(key)) {
    return {item, nullptr};
  }
  if (std::optional<OutputMatch> match = index.lookup(paths::StoreLayout::k_root_name, dest.str())) {
    return {match->item, match->item_key};
  }
  return {};
}

// The item a write action leaves; its checksums are known to be present.
LockedItemV2 written_item(const AppliedAction& action, types::DestPath dest, std::optional<std::string> version,
                          const LockedItemV2* previous_item) {
  return LockedItemV2{
      action.source, action.kind, std::move(version), *action.source_checksum,
      outputs_with_canonical(previous_item, canonical_record(std::move(dest), *action.installed_checksum))};
}

// A skip or kept-local action whose key the previous lock lacks: the item
// that owns its destination there, under the key that destination names.
void adopt_destination_owner(types::OrderedMap<LockedItemV2>& items, const LockOutputIndex& index,
                             const AppliedAction& action) {
  std::optional<OutputMatch> match = index.lookup(paths::StoreLayout::k_root_name, action.dest_path);
  if (!match || !match->output->state.is_installed()) {
    return;
  }
  std::optional<std::string> key = item_key_for_dest(match->item->kind, match->output->dest_path.str());
  if (key) {
    canonical_output_entry(items, *key, *match->item, *match->output);
  }
}

}  // namespace

std::vector<OutputRecord> outputs_with_canonical(const LockedItemV2* previous_item, OutputRecord canonical) {
  std::vector<OutputRecord> outputs;
  outputs.push_back(std::move(canonical));
  if (previous_item != nullptr) {
    for (const OutputRecord& output : previous_item->outputs) {
      if (output.target_root != paths::StoreLayout::k_root_name) {
        outputs.push_back(output);
      }
    }
  }
  return outputs;
}

LockedItemV2& canonical_output_entry(types::OrderedMap<LockedItemV2>& items, const std::string& key,
                                     const LockedItemV2& owner, const OutputRecord& owner_output) {
  if (LockedItemV2* present = items.find(key)) {
    return *present;
  }
  const std::string* checksum = owner_output.state.installed_checksum();
  // Kept whole: an accepted edit stays accepted.
  OutputRecord canonical = canonical_record(owner_output.dest_path, checksum != nullptr ? *checksum : std::string());
  if (checksum != nullptr) {
    canonical.state = owner_output.state;
  }
  LockedItemV2 item{owner.source, owner.kind, owner.version, owner.source_checksum,
                    outputs_with_canonical(&owner, std::move(canonical))};
  items.insert_or_assign(key, std::move(item));
  return *items.find(key);
}

Result<LockFile> build_from_actions(std::span<const GraphPackage> packages, std::span<const AppliedAction> actions,
                                    const LockFile& previous, ConfigEntries config_entries) {
  // Built for the first action that asks who owned a destination: a sync
  // that keeps every item never does.
  util::Lazy index([&] { return build_output_index(previous); });
  if (Result<void> checked = check_write_actions(actions); !checked) {
    return std::move(checked).error();
  }

  LockFile next;
  std::unordered_map<std::string_view, const GraphPackage*> by_name;
  for (const GraphPackage& package : packages) {
    Result<LockedSource> source = locked_source(package);
    if (!source) {
      return std::move(source).error();
    }
    next.dependencies.insert_or_assign(package.name, std::move(*source));
    by_name.emplace(package.name, &package);
  }

  for (const AppliedAction& action : actions) {
    switch (action.action) {
      case AppliedActionKind::Remove:
        break;
      case AppliedActionKind::KeepLocal:
      case AppliedActionKind::Skip: {
        std::string key = item_key(action.kind, action.name);
        if (const LockedItemV2* kept = previous.items.find(key)) {
          LockedItemV2 item = kept->clone();
          // Unchanged content is what the resolved version provides: the
          // item names that version, as a fresh install of it would. A
          // kept local edit still stems from the version it was made on.
          auto package = by_name.find(action.source);
          if (action.action == AppliedActionKind::Skip && package != by_name.end() &&
              item.source == action.source) {
            item.version = package->second->version_tag;
          }
          next.items.insert_or_assign(std::move(key), std::move(item));
        } else {
          adopt_destination_owner(next.items, index.get(), action);
        }
        break;
      }
      case AppliedActionKind::Install:
      case AppliedActionKind::Overwrite: {
        auto dest = types::DestPath::create(action.dest_path);
        if (!dest) {
          break;
        }
        std::optional<std::string> version;
        if (!action.source.empty()) {
          auto package = by_name.find(action.source);
          if (package != by_name.end()) {
            version = package->second->version_tag;
          }
        }
        std::string key = item_key(action.kind, action.name);
        PreviousForWrite found = previous_for_write(previous, index.get(), key, *dest);
        next.items.insert_or_assign(std::move(key),
                                    written_item(action, std::move(*dest), std::move(version), found.item));
        break;
      }
    }
  }

  drop_removed_outputs(next.items, actions);

  bool has_self = std::any_of(next.items.begin(), next.items.end(),
                              [](const auto& entry) { return entry.second.source == k_self_source; });
  if (has_self) {
    LockedSource self;
    self.path = ".";
    next.dependencies.insert_or_assign(std::string(k_self_source), std::move(self));
  }

  for (const auto& [key, item] : next.items) {
    if (is_blank(item.source_checksum)) {
      return rebuild_corrupt(fmt::format("empty source_checksum for {}", item.outputs.front().dest_path.str()));
    }
    for (const OutputRecord& output : item.outputs) {
      const std::string* checksum = output.state.installed_checksum();
      if (checksum != nullptr && is_blank(*checksum)) {
        return rebuild_corrupt(fmt::format("empty installed_checksum for {}", output.dest_path.str()));
      }
    }
  }

  next.dependencies.sort_by_key();
  next.items.sort_by_key();
  next.config_entries = std::move(config_entries);
  return next;
}

void merge_applied_outputs(LockFile& lock, const LockFile& copied_from, std::span<const AppliedAction> actions) {
  const LockOutputIndex index = build_output_index(copied_from);
  for (const AppliedAction& action : actions) {
    switch (action.action) {
      case AppliedActionKind::Remove:
        break;
      case AppliedActionKind::KeepLocal:
      case AppliedActionKind::Skip: {
        std::string key = item_key(action.kind, action.name);
        if (action.action == AppliedActionKind::KeepLocal && lock.items.contains(key)) {
          break;
        }
        if (const LockedItemV2* kept = copied_from.items.find(key)) {
          // A copy of the lock it was copied from mostly holds it already.
          if (const LockedItemV2* held = lock.items.find(key); held == nullptr || *held != *kept) {
            lock.items.insert_or_assign(std::move(key), kept->clone());
          }
          break;
        }
        // Only the canonical output: the preview lists no harness copy
        // that this sync has not recorded itself.
        std::optional<OutputOwner> owner = index.owner_of(paths::StoreLayout::k_root_name, action.dest_path);
        if (!owner) {
          break;
        }
        std::optional<std::string> owner_key = item_key_for_dest(owner->kind, owner->dest_path.str());
        if (!owner_key || lock.items.contains(*owner_key)) {
          break;
        }
        LockedItemV2 item{owner->source,
                          owner->kind,
                          owner->version,
                          owner->source_checksum,
                          {canonical_record(owner->dest_path, owner->installed_checksum)}};
        lock.items.insert_or_assign(std::move(*owner_key), std::move(item));
        break;
      }
      case AppliedActionKind::Install:
      case AppliedActionKind::Overwrite: {
        if (!write_checksums_usable(action)) {
          break;
        }
        auto dest = types::DestPath::create(action.dest_path);
        if (!dest) {
          break;
        }
        std::string key = item_key(action.kind, action.name);
        PreviousForWrite found = previous_for_write(copied_from, index, key, *dest);
        LockedItemV2 item = written_item(action, std::move(*dest), std::nullopt, found.item);
        // The written key takes the destination over.
        if (found.owner_key != nullptr && *found.owner_key != key) {
          lock.items.erase(*found.owner_key);
        }
        lock.items.insert_or_assign(std::move(key), std::move(item));
        break;
      }
    }
  }
  drop_removed_outputs(lock.items, actions);
}

bool applied_outputs_change(const LockFile& lock, std::span<const AppliedAction> actions) {
  // Merging drops the items already without outputs.
  if (std::any_of(lock.items.begin(), lock.items.end(), [](const auto& entry) { return entry.second.outputs.empty(); })) {
    return true;
  }
  // A skipped or kept item the lock holds is copied onto itself.
  return std::any_of(actions.begin(), actions.end(), [&](const AppliedAction& action) {
    return types::changes_store(action.action) || !lock.items.contains(item_key(action.kind, action.name));
  });
}

std::optional<LockFile> with_applied_outputs(const LockFile& lock, std::span<const AppliedAction> actions,
                                             std::span<const TargetSyncOutcome> outcomes) {
  if (!applied_outputs_change(lock, actions) && !target_outputs_change(lock, outcomes)) {
    return std::nullopt;
  }
  LockFile copy = lock;
  merge_applied_outputs(copy, lock, actions);
  record_target_outputs(copy, outcomes);
  return copy;
}

namespace {

// Whether `item` holds an output with the identity of each of `previous`'s
// outside the store: none of them is then carried.
bool holds_every_copy(const LockedItemV2& item, const LockedItemV2& previous) {
  return std::all_of(previous.outputs.begin(), previous.outputs.end(), [&](const OutputRecord& wanted) {
    return wanted.target_root == paths::StoreLayout::k_root_name ||
           std::any_of(item.outputs.begin(), item.outputs.end(), [&](const OutputRecord& output) {
             return types::is_output_at(output, wanted.target_root, wanted.dest_path.str());
           });
  });
}

}  // namespace

void carry_pending_deletions(LockFile& lock, const LockFile& previous, std::span<const OutputIdentity> dealt_with) {
  const OutputIdentitySet dealt = OutputIdentitySet::of_pairs(dealt_with);
  // What the lock records, gathered at the first item whose own entry there
  // does not hold all its copies: most often, on a sync that moves nothing,
  // never.
  util::Lazy recorded([&] { return OutputIdentitySet::of_lock(lock); });
  for (const auto& [key, previous_item] : previous.items) {
    if (const LockedItemV2* now = lock.items.find(key); now != nullptr && holds_every_copy(*now, previous_item)) {
      continue;
    }
    std::vector<OutputRecord> carried = outputs_to_carry(previous_item, dealt, recorded.get());
    if (carried.empty()) {
      continue;
    }
    LockedItemV2* item = lock.items.find(key);
    if (item == nullptr) {
      lock.items.insert_or_assign(
          key, LockedItemV2{
                   previous_item.source, previous_item.kind, previous_item.version, previous_item.source_checksum, {}});
      item = lock.items.find(key);
    }
    for (OutputRecord& output : carried) {
      recorded.get().insert(output.target_root, output.dest_path.str());
      item->outputs.push_back(std::move(output));
    }
    sort_outputs(item->outputs);
    dedup_outputs(item->outputs);
  }
}

void retain_outputs(LockFile& lock, const LockFile& previous, std::span<const OutputIdentity> removed) {
  lock.remove_outputs(removed);
  for (auto& [key, item] : lock.items) {
    dedup_outputs(item.outputs);
  }
  carry_pending_deletions(lock, previous, removed);
}

std::vector<Tombstone> tombstones_to_sweep(const LockFile& previous, const LockFile& next) {
  // What `next` installs, gathered at the first output that may go: a sync
  // that removes nothing never needs it.
  util::Lazy installed([&] {
    OutputIdentitySet set;
    for (const auto& [key, item] : next.items) {
      for (const OutputRecord& output : item.outputs) {
        if (output.state.is_installed()) {
          set.insert(output.target_root, output.dest_path.str());
        }
      }
    }
    return set;
  });
  OutputIdentitySet listed;
  std::vector<Tombstone> sweep;
  for (const auto& [key, item] : previous.items) {
    bool has_canonical = std::any_of(item.outputs.begin(), item.outputs.end(), [](const OutputRecord& output) {
      return output.target_root == paths::StoreLayout::k_root_name;
    });
    for (const OutputRecord& output : item.outputs) {
      // An item without its canonical output has lost its source: all its
      // harness copies go.
      bool wanted_gone = has_canonical ? !output.state.is_installed() : true;
      if (!wanted_gone || installed.get().contains(output.target_root, output.dest_path.str()) ||
          listed.contains(output.target_root, output.dest_path.str())) {
        continue;
      }
      listed.insert(output.target_root, output.dest_path.str());
      sweep.push_back(Tombstone{output.target_root, output.dest_path, item.kind});
    }
  }
  return sweep;
}

}  // namespace kivo::lock
