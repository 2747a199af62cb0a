/*
 * Fills all six scaffold slots with copies of the one placeholder.
 */
#include "build/launch_bundle.hpp"

namespace kivo::build {

ScaffoldSlots scaffold_slots() {
  const std::string slot(k_scaffold_slot_placeholder);
  return ScaffoldSlots{slot, slot, slot, slot, slot, slot};
}

}  // namespace kivo::build
