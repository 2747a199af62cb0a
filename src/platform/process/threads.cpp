/*
 * Picks a thread count from a setting or the number of cores, within bounds.
 */
#include "platform/process/threads.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/env.hpp"

namespace kivo::platform::process {

std::size_t thread_count(std::size_t cap, const char* setting) {
  std::optional<std::uint64_t> forced = setting != nullptr ? env::get_unsigned(setting) : std::nullopt;
  const std::uint64_t cores = forced ? *forced : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, which becomes 1. A cap of 0 counts as 1, as clamp needs
  // ordered bounds.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(cores, 1, std::max<std::size_t>(cap, 1)));
}

}  // namespace kivo::platform::process
