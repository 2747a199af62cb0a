#pragma once

#include <span>
#include <string_view>

#include "target/adapter.hpp"

namespace kivo::target {

// The six adapters, one shared instance each, in this order: ".agents",
// ".claude", ".codex", ".opencode", ".pi", ".cursor". Every caller that
// walks the adapters walks exactly this list.
std::span<const HarnessAdapter* const> all_adapters();

// The first adapter of `adapters` whose `target_dir` is `target_root` byte
// for byte (no case folding, trimming or path normalisation), or null.
const HarnessAdapter* find_adapter(std::span<const HarnessAdapter* const> adapters, std::string_view target_root);

}  // namespace kivo::target
