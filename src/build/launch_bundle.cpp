#include "build/launch_bundle.hpp"

namespace kivo::build {

ScaffoldSlots scaffold_slots() {
  const std::string slot(SCAFFOLD_SLOT_PLACEHOLDER);
  return ScaffoldSlots{slot, slot, slot, slot, slot, slot};
}

}  // namespace kivo::build
