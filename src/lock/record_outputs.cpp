#include "lock/record_outputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hash/sha256.hpp"
#include "lock/output_index.hpp"
#include "paths/store_layout.hpp"
#include "types/output_paths.hpp"
#include "types/path_text.hpp"

namespace kivo::lock {

namespace {

constexpr std::size_t k_no_holder = static_cast<std::size_t>(-1);

// Which items hold an output with each identity, by item position, kept up
// to date while one call records and forgets outputs, so that every owner
// search is a hash probe. The identities are kept as their hashes beside
// the positions, each candidate's outputs looked at to confirm it: a large
// lock's identities are not copied. Positions stay valid because items left
// empty are dropped only by `finish`. Without a lock to write (`checking`),
// it only tells whether recording would change the lock: it stops mattering
// at the first change, so holders never need to move.
class RecordingIndex {
 public:
  explicit RecordingIndex(LockFile& lock) : RecordingIndex(lock, &lock) {}
  static RecordingIndex checking(const LockFile& lock) { return RecordingIndex(lock, nullptr); }

  // Forgets the output (`target_root`, `dest_path`) in every item.
  void forget(std::string_view target_root, std::string_view dest_path) {
    // Any removal drops the items already without outputs.
    m_forgot = true;
    const std::vector<std::size_t> holders = holders_of(target_root, dest_path);
    if (holders.empty()) {
      m_changed = m_changed || m_has_empty_item;
      return;
    }
    m_changed = true;
    if (m_write == nullptr) {
      return;
    }
    // The positions stay in the index; no item there holds the output now.
    for (std::size_t position : holders) {
      types::remove_outputs_at(item_at(position).outputs, target_root, dest_path);
    }
  }

  // The position of the first item in map order that holds an output with
  // this identity and that `accepts`, or `k_no_holder`.
  template <class Accept>
  std::size_t first_holder(std::string_view target_root, std::string_view dest_path, Accept accepts) const {
    std::size_t first = k_no_holder;
    each_holder(target_root, dest_path, [&](std::size_t position) {
      if (position < first && accepts(read_at(position))) {
        first = position;
      }
    });
    return first;
  }

  // Records the file (`target_root`, `dest_path`, `checksum`) for the item at
  // `position`: its output with that identity becomes installed, or a new
  // one joins its outputs, kept sorted by root and destination.
  void record(std::size_t position, const std::string& target_root, const types::DestPath& dest_path,
              const std::string& checksum) {
    const LockedItemV2& held = read_at(position);
    auto same = [&](const OutputRecord& output) {
      return types::is_output_at(output, target_root, dest_path.str());
    };
    auto at = std::find_if(held.outputs.begin(), held.outputs.end(), same);
    if (at != held.outputs.end() && at->state.installed_checksum() != nullptr &&
        *at->state.installed_checksum() == checksum && at->state.upstream_checksum() == nullptr) {
      return;
    }
    m_changed = true;
    if (m_write == nullptr) {
      return;
    }
    LockedItemV2& item = item_at(position);
    if (at != held.outputs.end()) {
      item.outputs[static_cast<std::size_t>(at - held.outputs.begin())].state = OutputState::installed(checksum);
      return;
    }
    item.outputs.push_back(OutputRecord{target_root, dest_path, OutputState::installed(checksum)});
    sort_outputs(item.outputs);
    m_added.emplace(hash_of(target_root, dest_path.str()), position);
  }

  // Drops the items left without outputs once anything was forgotten.
  void finish() {
    if (m_forgot && m_write != nullptr) {
      m_write->items.erase_if([](const std::string&, const LockedItemV2& item) { return item.outputs.empty(); });
    }
  }

  bool changed() const { return m_changed; }

 private:
  RecordingIndex(const LockFile& lock, LockFile* write) : m_read(lock), m_write(write) {
    std::size_t position = 0;
    for (const auto& [key, item] : lock.items) {
      for (const OutputRecord& output : item.outputs) {
        m_holders.emplace_back(hash_of(output.target_root, output.dest_path.str()), position);
      }
      m_has_empty_item = m_has_empty_item || item.outputs.empty();
      ++position;
    }
    std::sort(m_holders.begin(), m_holders.end());
  }

  static std::size_t hash_of(std::string_view target_root, std::string_view dest_path) {
    std::string buffer;
    return detail::OutputKeyViewHash{}(detail::OutputKeyView{target_root, detail::slashed_dest(dest_path, buffer)});
  }

  // Calls `take` with the position of each item that holds an output with
  // this identity now, maybe more than once.
  template <class Take>
  void each_holder(std::string_view target_root, std::string_view dest_path, Take take) const {
    const std::size_t hash = hash_of(target_root, dest_path);
    auto holds = [&](std::size_t position) {
      const std::vector<OutputRecord>& outputs = read_at(position).outputs;
      return std::any_of(outputs.begin(), outputs.end(),
                         [&](const OutputRecord& output) { return types::is_output_at(output, target_root, dest_path); });
    };
    auto at = std::lower_bound(m_holders.begin(), m_holders.end(), std::pair<std::size_t, std::size_t>{hash, 0});
    for (; at != m_holders.end() && at->first == hash; ++at) {
      if (holds(at->second)) {
        take(at->second);
      }
    }
    auto [from, to] = m_added.equal_range(hash);
    for (; from != to; ++from) {
      if (holds(from->second)) {
        take(from->second);
      }
    }
  }

  std::vector<std::size_t> holders_of(std::string_view target_root, std::string_view dest_path) const {
    std::vector<std::size_t> out;
    each_holder(target_root, dest_path, [&](std::size_t position) {
      if (std::find(out.begin(), out.end(), position) == out.end()) {
        out.push_back(position);
      }
    });
    return out;
  }

  LockedItemV2& item_at(std::size_t position) {
    return (m_write->items.begin() + static_cast<std::ptrdiff_t>(position))->second;
  }
  const LockedItemV2& read_at(std::size_t position) const {
    return (m_read.items.begin() + static_cast<std::ptrdiff_t>(position))->second;
  }

  const LockFile& m_read;
  LockFile* m_write;
  // (identity hash, item position), sorted; those recorded since in `m_added`.
  std::vector<std::pair<std::size_t, std::size_t>> m_holders;
  std::unordered_multimap<std::size_t, std::size_t> m_added;
  bool m_forgot = false;
  bool m_has_empty_item = false;
  bool m_changed = false;
};

// Records (or, with a checking index, only weighs) each outcome as
// `record_target_outputs` says, stopping a check at the first change.
void record_outcomes(RecordingIndex& index, std::span<const TargetSyncOutcome> outcomes, bool stop_at_change) {
  auto not_hook = [](const LockedItemV2& item) { return item.kind != types::ItemKind::Hook; };
  auto is_hook = [](const LockedItemV2& item) { return item.kind == types::ItemKind::Hook; };
  for (const TargetSyncOutcome& outcome : outcomes) {
    for (const std::string& removed : outcome.removed_paths) {
      index.forget(outcome.target, removed);
    }
    for (const types::TargetOutput& written : outcome.outputs) {
      if (stop_at_change && index.changed()) {
        return;
      }
      auto dest = types::DestPath::create(written.dest_path);
      if (!dest) {
        continue;
      }
      const std::string& text = dest->str();
      std::size_t owner = std::min(index.first_holder(outcome.target, text, not_hook),
                                   index.first_holder(paths::StoreLayout::k_root_name, text, not_hook));
      constexpr std::string_view k_hooks = "hooks/";
      if (text.starts_with(k_hooks)) {
        std::string counterpart = fmt::format("hooks/{}/{}", types::without_leading_dots(outcome.target),
                                              std::string_view(text).substr(k_hooks.size()));
        owner = std::min(owner, index.first_holder(paths::StoreLayout::k_root_name, counterpart, is_hook));
      }
      if (owner != k_no_holder) {
        index.record(owner, outcome.target, *dest, written.checksum);
      }
    }
  }
}

}  // namespace

void record_target_outputs(LockFile& lock, std::span<const TargetSyncOutcome> outcomes) {
  // The index costs a walk of the whole lock.
  if (outcomes.empty()) {
    return;
  }
  RecordingIndex index(lock);
  record_outcomes(index, outcomes, false);
  index.finish();
}

bool target_outputs_change(const LockFile& lock, std::span<const TargetSyncOutcome> outcomes) {
  if (outcomes.empty()) {
    return false;
  }
  RecordingIndex index = RecordingIndex::checking(lock);
  record_outcomes(index, outcomes, true);
  return index.changed();
}

namespace {

// Records one native file, as `record_native_outputs` says.
Result<void> record_native(RecordingIndex& index, std::string_view canonical_dest, const std::string& target_root,
                           std::string_view native_dest, const std::string& checksum) {
  auto any_item = [](const LockedItemV2&) { return true; };
  std::size_t owner = index.first_holder(paths::StoreLayout::k_root_name, canonical_dest, any_item);
  if (owner == k_no_holder) {
    return AppError::Lock{LockError::Corrupt{fmt::format("native output `{}/{}` has no canonical owner `{}`",
                                                         target_root, native_dest, canonical_dest)}};
  }
  auto dest = types::DestPath::create(native_dest);
  if (dest) {
    index.record(owner, target_root, *dest, checksum);
  }
  return {};
}

}  // namespace

Result<void> record_native_outputs(LockFile& lock, std::span<const NativeOutputRecord> records) {
  if (records.empty()) {
    return {};
  }
  RecordingIndex index(lock);
  for (const NativeOutputRecord& record : records) {
    KIVO_TRY_VOID(
        record_native(index, record.canonical_dest, record.target_root, record.native_dest, record.checksum));
  }
  return {};
}

Result<void> record_native_outputs(LockFile& lock, std::span<const std::string> owners,
                                   std::span<const types::NativeAgentFile> files) {
  if (files.empty()) {
    return {};
  }
  RecordingIndex index(lock);
  for (const types::NativeAgentFile& file : files) {
    KIVO_TRY_VOID(record_native(index, owners[file.owner], std::string(file.target_root), file.native_dest,
                                hash::checksum_text(file.checksum)));
  }
  return {};
}

LockFile with_target_outputs(const LockFile& lock, std::span<const TargetSyncOutcome> outcomes) {
  LockFile copy = lock;
  record_target_outputs(copy, outcomes);
  return copy;
}

void LockFile::remove_outputs(std::span<const OutputIdentity> pairs) {
  if (pairs.empty()) {
    return;
  }
  const OutputIdentitySet forgotten = OutputIdentitySet::of_pairs(pairs);
  for (auto& [key, item] : items) {
    std::erase_if(item.outputs, [&](const OutputRecord& output) {
      return forgotten.contains(output.target_root, output.dest_path.str());
    });
  }
  items.erase_if([](const std::string&, const LockedItemV2& item) { return item.outputs.empty(); });
}

std::vector<OutputIdentity> LockFile::outputs_outside(std::span<const std::string> targets) const {
  std::vector<OutputIdentity> out;
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      if (output.target_root != paths::StoreLayout::k_root_name &&
          std::find(targets.begin(), targets.end(), output.target_root) == targets.end()) {
        out.emplace_back(output.target_root, output.dest_path.str());
      }
    }
  }
  return out;
}

bool LockFile::output_differs(const NativeOutputRecord& record) const {
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      if (types::is_output_at(output, record.target_root, record.native_dest)) {
        const std::string* checksum = output.state.installed_checksum();
        return checksum == nullptr || *checksum != record.checksum;
      }
    }
  }
  return true;
}

}  // namespace kivo::lock
