#pragma once

#include "tomlio/value.hpp"

namespace kivo::compiler::hooks {

// True when a parsed `hook.toml` is written in the removed schema: a
// top-level "events", "matcher", "action" or "path", one of those keys in a
// table under `targets`, or `targets` as an array. Never fails.
bool uses_removed_schema(const tomlio::Value& document);

}  // namespace kivo::compiler::hooks
