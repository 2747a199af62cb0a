/*
 * Looks up a harness's row in the constexpr trait table by enum index, by harness or by name;
 * results point into that table, so they stay valid for the whole run.
 */
#include "compiler/harness_traits.hpp"

#include "error/result.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler {

const HarnessTraits& harness_traits(TargetHarness target) {
  auto index = static_cast<std::size_t>(target);
  // Indexing relies on the table keeping its rows in `TargetHarness` order.
  KIVO_ASSERT(index < k_harness_traits.size());
  return k_harness_traits[index];
}

const HarnessTraits& harness_traits_for(types::Harness harness) {
  for (const HarnessTraits& traits : k_harness_traits) {
    if (traits.harness == harness) {
      return traits;
    }
  }
  KIVO_ASSERT(false && "every harness has traits");
  return k_harness_traits[0];
}

const HarnessTraits* harness_traits_by_name(std::string_view name) {
  std::string lowered = text::ascii_lower(text::trim_white_space(name));
  for (const HarnessTraits& traits : k_harness_traits) {
    if (traits.name == lowered) {
      return &traits;
    }
  }
  return nullptr;
}

}  // namespace kivo::compiler
