/*
 * Looks for traces of the removed hook schema from the top level of a parsed document down to the
 * tables under `targets`, stopping at the first one.
 */
#include "compiler/hooks/removed_schema.hpp"

#include <array>
#include <string_view>

namespace kivo::compiler::hooks {
namespace {

constexpr std::array<std::string_view, 4> k_removed_keys = {"events", "matcher", "action", "path"};

bool has_removed_key(const tomlio::Value& table) {
  for (std::string_view key : k_removed_keys) {
    if (table.find(key) != nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool uses_removed_schema(const tomlio::Value& document) {
  if (!document.is_table()) {
    return false;
  }
  if (has_removed_key(document)) {
    return true;
  }
  const tomlio::Value* targets = document.find("targets");
  if (targets == nullptr) {
    return false;
  }
  if (targets->is_array()) {
    return true;
  }
  // A `targets` of another type is no sign of the removed schema, so it is left for other readers
  // to judge.
  if (!targets->is_table()) {
    return false;
  }
  for (const tomlio::Member& member : targets->members()) {
    if (member.value.is_table() && has_removed_key(member.value)) {
      return true;
    }
  }
  return false;
}

}  // namespace kivo::compiler::hooks
