#include "lock/output_index.hpp"

#include "types/path_text.hpp"

namespace kivo::lock {

std::size_t LockOutputIndex::KeyHash::operator()(const Key& key) const {
  std::size_t root = std::hash<std::string>{}(key.target_root);
  std::size_t dest = std::hash<std::string>{}(key.dest_path);
  return root ^ (dest + 0x9e3779b97f4a7c15ULL + (root << 6) + (root >> 2));
}

LockOutputIndex build_output_index(const LockFile& lock) {
  LockOutputIndex index(lock);
  for (const auto& [key, item] : lock.items) {
    for (std::size_t i = 0; i < item.outputs.size(); ++i) {
      const OutputRecord& output = item.outputs[i];
      // A later output with the same identity replaces the entry.
      index.m_entries.insert_or_assign(
          LockOutputIndex::Key{output.target_root, types::forward_slashes(output.dest_path.str())},
          LockOutputIndex::Entry{key, i});
    }
  }
  return index;
}

std::optional<OutputMatch> LockOutputIndex::lookup(std::string_view target_root, std::string_view dest_path) const {
  if (m_entries.empty()) {
    return std::nullopt;
  }
  auto found = m_entries.find(Key{std::string(target_root), types::forward_slashes(dest_path)});
  if (found == m_entries.end()) {
    return std::nullopt;
  }
  auto item = m_lock->items.entries().begin() +
              static_cast<std::ptrdiff_t>(m_lock->items.position(found->second.item_key));
  if (item == m_lock->items.entries().end() || found->second.position >= item->second.outputs.size()) {
    return std::nullopt;
  }
  return OutputMatch{&item->first, &item->second, &item->second.outputs[found->second.position]};
}

std::optional<OutputOwner> LockOutputIndex::owner_of(std::string_view target_root, std::string_view dest_path) const {
  std::optional<OutputMatch> match = lookup(target_root, dest_path);
  if (!match || !match->output->state.is_installed()) {
    return std::nullopt;
  }
  return owner_from(*match->item, *match->output);
}

void dedup_outputs(std::vector<OutputRecord>& outputs) {
  if (outputs.empty()) {
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    const OutputRecord& last = outputs[kept];
    if (outputs[i].target_root == last.target_root &&
        types::slash_paths_equal(outputs[i].dest_path.str(), last.dest_path.str())) {
      continue;
    }
    ++kept;
    if (kept != i) {
      outputs[kept] = std::move(outputs[i]);
    }
  }
  outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(kept + 1), outputs.end());
}

std::vector<OutputRecord> outputs_to_carry(const LockedItemV2& previous_item, std::span<const OutputIdentity> dealt_with,
                                           const LockFile& building) {
  std::vector<OutputRecord> carried;
  for (const OutputRecord& output : previous_item.outputs) {
    if (output.target_root == ".kivo") {  // the canonical store is never carried
      continue;
    }
    bool handled = false;
    for (const OutputIdentity& identity : dealt_with) {
      if (identity.first == output.target_root && types::slash_paths_equal(identity.second, output.dest_path.str())) {
        handled = true;
        break;
      }
    }
    if (handled || building.has_output(output.target_root, output.dest_path.str())) {
      continue;
    }
    carried.push_back(OutputRecord{output.target_root, output.dest_path, OutputState::pending_deletion()});
  }
  return carried;
}

}  // namespace kivo::lock
