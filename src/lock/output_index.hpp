#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lock/lock_file.hpp"

namespace kivo::lock {

namespace detail {
// An output identity as a hashable key: the target root as recorded, the
// destination with every '\' turned into '/'.
struct OutputKey {
  std::string target_root;
  std::string dest_path;
  bool operator==(const OutputKey&) const = default;
};
OutputKey output_key(std::string_view target_root, std::string_view dest_path);
// `dest_path` with every backslash turned into '/': the text itself, or its copy
// in `buffer` when it holds one.
std::string_view slashed_dest(std::string_view dest_path, std::string& buffer);
// The same identity viewing texts held elsewhere, destinations already
// written with '/'.
struct OutputKeyView {
  std::string_view target_root;
  std::string_view dest_path;
  bool operator==(const OutputKeyView&) const = default;
};
struct OutputKeyViewHash {
  std::size_t operator()(const OutputKeyView& key) const;
};
// Hashes and compares owned keys and views alike, so that a set of owned
// keys is asked with a view and no key is built for a lookup.
struct OutputKeyHash {
  using is_transparent = void;
  std::size_t operator()(const OutputKey& key) const;
  std::size_t operator()(const OutputKeyView& key) const { return OutputKeyViewHash{}(key); }
};
struct OutputKeyEqual {
  using is_transparent = void;
  static OutputKeyView view(const OutputKey& key) { return {key.target_root, key.dest_path}; }
  static OutputKeyView view(const OutputKeyView& key) { return key; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a) == view(b);
  }
};
}  // namespace detail

// An output found through the index, pointing into the indexed lock.
struct OutputMatch {
  const std::string* item_key = nullptr;
  const LockedItemV2* item = nullptr;
  const OutputRecord* output = nullptr;
};

// Every output of one lock by (target root, destination with '\' read as
// '/'), built in one pass and asked many times. It reads the lock it was
// built from, which must outlive it and stay unchanged. Of several outputs
// with one identity it answers the last in item and list order.
class LockOutputIndex {
 public:
  // The output with this identity, in any state.
  std::optional<OutputMatch> lookup(std::string_view target_root, std::string_view dest_path) const;
  // The owner of the output with this identity when it is installed; none
  // for a tombstone.
  std::optional<OutputOwner> owner_of(std::string_view target_root, std::string_view dest_path) const;
  // `installed_checksums_at` of the indexed lock, without a walk of the whole
  // lock for an identity only one output has.
  std::vector<std::string> installed_checksums(std::string_view target_root, std::string_view dest_path) const;
  // The first item, in lock order, with an output of this identity in any
  // state.
  const LockedItemV2* first_item_with(std::string_view target_root, std::string_view dest_path) const;

  std::size_t size() const { return m_entries.size(); }

 private:
  friend LockOutputIndex build_output_index(const LockFile& lock);

  // Positions of the item in the lock's map and of the output in its list.
  // The keys view the lock's own texts: a large lock is not copied again.
  struct Entry {
    std::uint32_t item = 0;
    std::uint32_t output = 0;
  };

  explicit LockOutputIndex(const LockFile& lock) : m_lock(&lock) {}

  const LockFile* m_lock;
  std::unordered_map<detail::OutputKeyView, Entry, detail::OutputKeyViewHash> m_entries;
  // Whether an identity is had by several outputs, or a destination holds a
  // '\': then only a walk of the lock finds every output of an identity.
  bool m_walk = false;
};

LockOutputIndex build_output_index(const LockFile& lock);

// The checksum of every installed output of `lock` with this identity, in
// item and list order: what kivo placed there, as far as the lock knows.
std::vector<std::string> installed_checksums_at(const LockFile& lock, std::string_view target_root,
                                                std::string_view dest_path);

// A set of output identities, asked many times: membership is one hash probe.
class OutputIdentitySet {
 public:
  // Every output of `lock`, in any state.
  static OutputIdentitySet of_lock(const LockFile& lock);
  static OutputIdentitySet of_pairs(std::span<const OutputIdentity> pairs);

  void insert(std::string_view target_root, std::string_view dest_path);
  bool contains(std::string_view target_root, std::string_view dest_path) const;
  bool empty() const { return m_keys.empty(); }

 private:
  std::unordered_set<detail::OutputKey, detail::OutputKeyHash, detail::OutputKeyEqual> m_keys;
};

// Sorts by target root, then destination, comparing bytes; equal pairs
// keep their order.
void sort_outputs(std::vector<OutputRecord>& outputs);

// `sort_outputs` on every item of `lock`: a lock a command writes then has
// the same bytes whichever stage recorded an output first.
void sort_item_outputs(LockFile& lock);

// Drops each output whose identity equals that of the last one kept before
// it: neighbours only, so sort by target root and destination first to drop
// every repeat. The first of a run stays, with its state.
void dedup_outputs(std::vector<OutputRecord>& outputs);

// The outputs of `previous_item`, an item of the previous lock, to carry
// into the lock being built as tombstones: all of them, in list order and
// as pending deletions, except those under ".kivo" exactly, those in
// `dealt_with`, and those `building` already records in any item and state.
std::vector<OutputRecord> outputs_to_carry(const LockedItemV2& previous_item, std::span<const OutputIdentity> dealt_with,
                                           const LockFile& building);
// The same with both questions asked of sets built once by the caller.
std::vector<OutputRecord> outputs_to_carry(const LockedItemV2& previous_item, const OutputIdentitySet& dealt_with,
                                           const OutputIdentitySet& building);

}  // namespace kivo::lock
