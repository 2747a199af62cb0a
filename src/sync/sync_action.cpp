/*
 * Reads the applied code, the destination and the item kind out of an action, whichever
 * alternative it holds. The alternatives keep these facts in different places (under `item`, under
 * `record` or directly), so each function picks its branch by type at compile time.
 */
#include "sync/sync_action.hpp"

#include <type_traits>

namespace kivo::sync {

AppliedActionKind applied_action_kind(const SyncAction& action) {
  return std::visit(
      [](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, SyncAction::Install>) {
          return AppliedActionKind::Install;
        } else if constexpr (std::is_same_v<V, SyncAction::Overwrite>) {
          return AppliedActionKind::Overwrite;
        } else if constexpr (std::is_same_v<V, SyncAction::Skip>) {
          return AppliedActionKind::Skip;
        } else if constexpr (std::is_same_v<V, SyncAction::Remove>) {
          return AppliedActionKind::Remove;
        } else {
          // A sixth alternative stops the build here instead of being reported as KeepLocal.
          static_assert(std::is_same_v<V, SyncAction::KeepLocal>);
          return AppliedActionKind::KeepLocal;
        }
      },
      action.value);
}

// The reference points into `action`, so it must not outlive it or be kept across an assignment to
// its variant.
const types::DestPath& action_dest(const SyncAction& action) {
  return std::visit(
      [](const auto& variant) -> const types::DestPath& {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, SyncAction::Install> || std::is_same_v<V, SyncAction::Overwrite>) {
          return variant.item.dest;
        } else if constexpr (std::is_same_v<V, SyncAction::Remove>) {
          return variant.record.dest;
        } else {
          return variant.dest;
        }
      },
      action.value);
}

}  // namespace kivo::sync

namespace kivo::sync {

types::ItemKind action_kind(const SyncAction& action) {
  return std::visit(
      [](const auto& variant) -> types::ItemKind {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, SyncAction::Install> || std::is_same_v<V, SyncAction::Overwrite>) {
          return variant.item.kind;
        } else if constexpr (std::is_same_v<V, SyncAction::Remove>) {
          return variant.record.kind;
        } else {
          // Skip and KeepLocal end here; a new alternative with its own `kind` member would too,
          // without a compile error.
          return variant.kind;
        }
      },
      action.value);
}

}  // namespace kivo::sync
