#pragma once

#include "error/result.hpp"
#include "resolve/records.hpp"

namespace kivo::resolve {

// Works off `state.item_requests`, last in first out: checks each wanted
// item's package version against earlier requests of that package, warns
// of a soft difference with an earlier request of the same item, and
// requests every skill an agent or skill references from the first package
// that has it (its own, then its dependencies breadth first, then the rest
// in registration order) unless that package's root request excludes it.
Result<void> process_item_requests(ResolverState& state, ResolutionReport& report);

}  // namespace kivo::resolve
