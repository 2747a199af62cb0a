/*
 * Answers who records an output at a given target root and destination, with hash lookups in place
 * of repeated walks of the lock. An index maps identities to positions in the lock it was built
 * from, and falls back to a walk where one entry per identity is not enough. The identity set owns
 * its keys, so it can outlive the lock and grow while a new one is built. The list helpers at the
 * end sort, thin out and carry over outputs, and depend on the same notion of identity.
 */
#include "lock/output_index.hpp"

#include <algorithm>

#include "paths/store_layout.hpp"
#include "types/output_paths.hpp"
#include "types/path_text.hpp"

namespace kivo::lock {

namespace detail {

OutputKey output_key(std::string_view target_root, std::string_view dest_path) {
  return OutputKey{std::string(target_root), types::forward_slashes(dest_path)};
}

// The result may point into `buffer`, so the caller must keep the buffer alive and unchanged while
// it uses the view.
std::string_view slashed_dest(std::string_view dest_path, std::string& buffer) {
  if (dest_path.find('\\') == std::string_view::npos) {
    return dest_path;
  }
  buffer = types::forward_slashes(dest_path);
  return buffer;
}

namespace {

// Both hash functors go through here because a lookup by view finds an owned key only when the two
// hash alike. The shifts make the order of the texts count: a plain xor of the two hashes would
// give ("a", "b") and ("b", "a") the same value.
std::size_t hash_identity(std::string_view target_root, std::string_view dest_path) {
  std::size_t root = std::hash<std::string_view>{}(target_root);
  std::size_t dest = std::hash<std::string_view>{}(dest_path);
  return root ^ (dest + 0x9e3779b97f4a7c15ULL + (root << 6) + (root >> 2));
}

}  // namespace

std::size_t OutputKeyHash::operator()(const OutputKey& key) const {
  return hash_identity(key.target_root, key.dest_path);
}

std::size_t OutputKeyViewHash::operator()(const OutputKeyView& key) const {
  return hash_identity(key.target_root, key.dest_path);
}

}  // namespace detail

namespace {

// How many outputs the items of `lock` record in all: what an index of them
// is sized for, so that a large lock's does not grow through many rehashes.
std::size_t output_count(const LockFile& lock) {
  std::size_t outputs = 0;
  for (const auto& [key, item] : lock.items) {
    outputs += item.outputs.size();
  }
  return outputs;
}

}  // namespace

// The entries hold views and positions, not copies, so adding, removing or reordering items or
// outputs of the lock calls for a new index.
LockOutputIndex build_output_index(const LockFile& lock) {
  LockOutputIndex index(lock);
  index.m_entries.reserve(output_count(lock));
  std::uint32_t position = 0;
  for (const auto& [key, item] : lock.items) {
    for (std::size_t i = 0; i < item.outputs.size(); ++i) {
      const OutputRecord& output = item.outputs[i];
      // A later output with the same identity replaces the entry. A
      // destination is always written with '/'.
      const bool fresh =
          index.m_entries
              .insert_or_assign(detail::OutputKeyView{output.target_root, output.dest_path.str()},
                                LockOutputIndex::Entry{position, static_cast<std::uint32_t>(i)})
              .second;
      // Once set, the flag stays set. A replaced entry means an earlier output is no longer
      // reachable through the map, and a '\' in a destination is kept in its key while lookups ask
      // with '/'.
      index.m_walk = index.m_walk || !fresh || output.dest_path.str().find('\\') != std::string::npos;
    }
    // Items without outputs are counted too, which keeps the position equal to the item's place in
    // items.entries().
    ++position;
  }
  return index;
}

std::optional<OutputMatch> LockOutputIndex::lookup(std::string_view target_root, std::string_view dest_path) const {
  if (m_entries.empty()) {
    return std::nullopt;
  }
  std::string buffer;
  auto found = m_entries.find(detail::OutputKeyView{target_root, detail::slashed_dest(dest_path, buffer)});
  if (found == m_entries.end()) {
    return std::nullopt;
  }
  const auto& entries = m_lock->items.entries();
  // A position past the end of either list is reported as no match instead of being read.
  if (found->second.item >= entries.size()) {
    return std::nullopt;
  }
  const auto& item = entries[found->second.item];
  if (found->second.output >= item.second.outputs.size()) {
    return std::nullopt;
  }
  return OutputMatch{&item.first, &item.second, &item.second.outputs[found->second.output]};
}

std::optional<OutputOwner> LockOutputIndex::owner_of(std::string_view target_root, std::string_view dest_path) const {
  std::optional<OutputMatch> match = lookup(target_root, dest_path);
  // Only the output that lookup picks is asked. With an installed output followed by a tombstone
  // of the same identity, the tombstone decides and there is no owner.
  if (!match || !match->output->state.is_installed()) {
    return std::nullopt;
  }
  return owner_from(*match->item, *match->output);
}

std::vector<std::string> LockOutputIndex::installed_checksums(std::string_view target_root,
                                                              std::string_view dest_path) const {
  // Without the flag an identity has at most one output, so the single lookup below gives the same
  // list as the walk: one checksum, or none for a tombstone or an unknown identity.
  if (m_walk) {
    return installed_checksums_at(*m_lock, target_root, dest_path);
  }
  std::vector<std::string> out;
  if (std::optional<OutputMatch> match = lookup(target_root, dest_path)) {
    if (const std::string* checksum = match->output->state.installed_checksum()) {
      out.push_back(*checksum);
    }
  }
  return out;
}

const LockedItemV2* LockOutputIndex::first_item_with(std::string_view target_root,
                                                    std::string_view dest_path) const {
  // lookup answers with the last output of an identity, which is also the first as long as no
  // identity repeats. Otherwise the walk below has to find the first item.
  if (!m_walk) {
    std::optional<OutputMatch> match = lookup(target_root, dest_path);
    return match ? match->item : nullptr;
  }
  for (const auto& [key, item] : m_lock->items) {
    for (const OutputRecord& output : item.outputs) {
      if (types::is_output_at(output, target_root, dest_path)) {
        return &item;
      }
    }
  }
  return nullptr;
}

std::vector<std::string> installed_checksums_at(const LockFile& lock, std::string_view target_root,
                                                std::string_view dest_path) {
  std::vector<std::string> out;
  for (const auto& [key, item] : lock.items) {
    for (const OutputRecord& output : item.outputs) {
      // The pointer doubles as the test for an installed output, so tombstones add nothing to the
      // list.
      const std::string* checksum = output.state.installed_checksum();
      if (checksum != nullptr && types::is_output_at(output, target_root, dest_path)) {
        out.push_back(*checksum);
      }
    }
  }
  return out;
}

void sort_outputs(std::vector<OutputRecord>& outputs) {
  // The sort must be stable because dedup_outputs keeps the first of a run: which state survives
  // depends on the order equal pairs had before.
  std::stable_sort(outputs.begin(), outputs.end(), [](const OutputRecord& a, const OutputRecord& b) {
    if (a.target_root != b.target_root) {
      return a.target_root < b.target_root;
    }
    return a.dest_path < b.dest_path;
  });
}

void sort_item_outputs(LockFile& lock) {
  for (auto& [key, item] : lock.items) {
    sort_outputs(item.outputs);
  }
}

// Compacts in place, with `kept` as the index of the last output that stays. For identities A, A,
// B, C the second A is skipped, B moves to slot 1 and C to slot 2, and the erase drops slot 3.
void dedup_outputs(std::vector<OutputRecord>& outputs) {
  // With an empty list, `kept + 1` would lie past the end in the erase below.
  if (outputs.empty()) {
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    const OutputRecord& last = outputs[kept];
    if (types::is_output_at(outputs[i], last.target_root, last.dest_path.str())) {
      continue;
    }
    ++kept;
    // Until the first repeat both indexes are equal, and the output would be moved onto itself.
    if (kept != i) {
      outputs[kept] = std::move(outputs[i]);
    }
  }
  outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(kept + 1), outputs.end());
}

OutputIdentitySet OutputIdentitySet::of_lock(const LockFile& lock) {
  OutputIdentitySet set;
  // An upper bound, since outputs with one identity share a key.
  set.m_keys.reserve(output_count(lock));
  for (const auto& [key, item] : lock.items) {
    for (const OutputRecord& output : item.outputs) {
      set.insert(output.target_root, output.dest_path.str());
    }
  }
  return set;
}

OutputIdentitySet OutputIdentitySet::of_pairs(std::span<const OutputIdentity> pairs) {
  OutputIdentitySet set;
  for (const OutputIdentity& pair : pairs) {
    set.insert(pair.first, pair.second);
  }
  return set;
}

// Keys are stored with '/' here and asked with '/' in contains; both sides must normalise alike or
// a recorded output would be missed.
void OutputIdentitySet::insert(std::string_view target_root, std::string_view dest_path) {
  m_keys.insert(detail::output_key(target_root, dest_path));
}

bool OutputIdentitySet::contains(std::string_view target_root, std::string_view dest_path) const {
  if (m_keys.empty()) {
    return false;
  }
  std::string buffer;
  return m_keys.contains(detail::OutputKeyView{target_root, detail::slashed_dest(dest_path, buffer)});
}

// Builds both sets anew on each call, so a loop over many items should build them once and use the
// overload below.
std::vector<OutputRecord> outputs_to_carry(const LockedItemV2& previous_item, std::span<const OutputIdentity> dealt_with,
                                           const LockFile& building) {
  return outputs_to_carry(previous_item, OutputIdentitySet::of_pairs(dealt_with), OutputIdentitySet::of_lock(building));
}

// Neither set is changed here. If two previous items record the same output, both carry it unless
// the caller adds the first result to `building` between the calls.
std::vector<OutputRecord> outputs_to_carry(const LockedItemV2& previous_item, const OutputIdentitySet& dealt_with,
                                           const OutputIdentitySet& building) {
  std::vector<OutputRecord> carried;
  for (const OutputRecord& output : previous_item.outputs) {
    if (output.target_root == paths::StoreLayout::k_root_name) {  // the canonical store is never carried
      continue;
    }
    // `building` covers the outputs of all items, so a file that has moved to another item is not
    // marked for deletion under its old one.
    if (dealt_with.contains(output.target_root, output.dest_path.str()) ||
        building.contains(output.target_root, output.dest_path.str())) {
      continue;
    }
    // Only the root and the destination are copied; the previous state, with its checksum, is
    // replaced, even when the output was still installed.
    carried.push_back(OutputRecord{output.target_root, output.dest_path, OutputState::pending_deletion()});
  }
  return carried;
}

}  // namespace kivo::lock
