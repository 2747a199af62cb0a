#include "lock/record_outputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lock/output_index.hpp"
#include "paths/store_layout.hpp"
#include "types/output_paths.hpp"
#include "types/path_text.hpp"

namespace kivo::lock {

namespace {

constexpr std::size_t k_no_holder = static_cast<std::size_t>(-1);

// Which items hold an output with each identity, by item position, kept up
// to date while one call records and forgets outputs, so that every owner
// search is a hash probe. Positions stay valid because items left empty are
// dropped only by `finish`.
class RecordingIndex {
 public:
  explicit RecordingIndex(LockFile& lock) : m_lock(lock) {
    std::size_t position = 0;
    for (const auto& [key, item] : lock.items) {
      for (const OutputRecord& output : item.outputs) {
        m_holders[detail::output_key(output.target_root, output.dest_path.str())].push_back(position);
      }
      ++position;
    }
  }

  // Forgets the output (`target_root`, `dest_path`) in every item.
  void forget(std::string_view target_root, std::string_view dest_path) {
    m_forgot = true;
    auto found = m_holders.find(detail::output_key(target_root, dest_path));
    if (found == m_holders.end()) {
      return;
    }
    for (std::size_t position : found->second) {
      types::remove_outputs_at(item_at(position).outputs, target_root, dest_path);
    }
    m_holders.erase(found);
  }

  // The position of the first item in map order that holds an output with
  // this identity and that `accepts`, or `k_no_holder`.
  template <class Accept>
  std::size_t first_holder(std::string_view target_root, std::string_view dest_path, Accept accepts) const {
    auto found = m_holders.find(detail::output_key(target_root, dest_path));
    if (found == m_holders.end()) {
      return k_no_holder;
    }
    std::size_t first = k_no_holder;
    for (std::size_t position : found->second) {
      if (position < first && accepts(item_at(position))) {
        first = position;
      }
    }
    return first;
  }

  // Records the file (`target_root`, `dest_path`, `checksum`) for the item at
  // `position`: its output with that identity becomes installed, or a new
  // one joins its outputs, kept sorted by root and destination.
  void record(std::size_t position, const std::string& target_root, const types::DestPath& dest_path,
              const std::string& checksum) {
    LockedItemV2& item = item_at(position);
    for (OutputRecord& output : item.outputs) {
      if (output.target_root == target_root && types::slash_paths_equal(output.dest_path.str(), dest_path.str())) {
        output.state = OutputState::installed(checksum);
        return;
      }
    }
    item.outputs.push_back(OutputRecord{target_root, dest_path, OutputState::installed(checksum)});
    sort_outputs(item.outputs);
    m_holders[detail::output_key(target_root, dest_path.str())].push_back(position);
  }

  // Drops the items left without outputs once anything was forgotten.
  void finish() {
    if (m_forgot) {
      m_lock.items.erase_if([](const std::string&, const LockedItemV2& item) { return item.outputs.empty(); });
    }
  }

 private:
  LockedItemV2& item_at(std::size_t position) {
    return (m_lock.items.begin() + static_cast<std::ptrdiff_t>(position))->second;
  }
  const LockedItemV2& item_at(std::size_t position) const {
    return (m_lock.items.begin() + static_cast<std::ptrdiff_t>(position))->second;
  }

  LockFile& m_lock;
  std::unordered_map<detail::OutputKey, std::vector<std::size_t>, detail::OutputKeyHash> m_holders;
  bool m_forgot = false;
};

}  // namespace

void record_target_outputs(LockFile& lock, std::span<const TargetSyncOutcome> outcomes) {
  // The index costs a walk of the whole lock.
  if (outcomes.empty()) {
    return;
  }
  RecordingIndex index(lock);
  auto not_hook = [](const LockedItemV2& item) { return item.kind != types::ItemKind::Hook; };
  auto is_hook = [](const LockedItemV2& item) { return item.kind == types::ItemKind::Hook; };
  for (const TargetSyncOutcome& outcome : outcomes) {
    for (const std::string& removed : outcome.removed_paths) {
      index.forget(outcome.target, removed);
    }
    for (const types::TargetOutput& written : outcome.outputs) {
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
  index.finish();
}

Result<void> record_native_outputs(LockFile& lock, std::span<const NativeOutputRecord> records) {
  if (records.empty()) {
    return {};
  }
  RecordingIndex index(lock);
  auto any_item = [](const LockedItemV2&) { return true; };
  for (const NativeOutputRecord& record : records) {
    std::size_t owner = index.first_holder(paths::StoreLayout::k_root_name, record.canonical_dest, any_item);
    if (owner == k_no_holder) {
      return AppError::Lock{
          LockError::Corrupt{fmt::format("native output `{}/{}` has no canonical owner `{}`", record.target_root,
                                         record.native_dest, record.canonical_dest)}};
    }
    auto dest = types::DestPath::create(record.native_dest);
    if (dest) {
      index.record(owner, record.target_root, *dest, record.checksum);
    }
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
      if (output.target_root == record.target_root &&
          types::slash_paths_equal(output.dest_path.str(), record.native_dest)) {
        const std::string* checksum = output.state.installed_checksum();
        return checksum == nullptr || *checksum != record.checksum;
      }
    }
  }
  return true;
}

}  // namespace kivo::lock
